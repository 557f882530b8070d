/*
 * Depending on the mode, the browse button either reveals the recorded folder or starts a search
 * for another one. A search runs from openFolderChooser through the picker to folderChosen, which
 * looks for the product's content in the folder and then either calls onFolderChosen or shows a
 * red hint. The dialog works on its own copy of the product, so a pick leaves the caller's object
 * unchanged.
 */
#include "gui/dialogs/ContentLocationModal.h"

#include "gui/look/ColourIds.h"
#include "platform/Launcher.h"

#include <BinaryData.h>

namespace kestro::gui
{
namespace
{
    struct LocationSizes
    {
        static constexpr int fieldWidth = 400, fieldHeight = 36, hintGap = 10;
        static constexpr float hintFontHeight = 18.0f;
    };

    const void* iconFor (ContentLocationModal::Mode mode)
    {
        return mode == ContentLocationModal::contentLocation ? BinaryData::Folder_svg : BinaryData::Edit_svg;
    }

    size_t iconSizeFor (ContentLocationModal::Mode mode)
    {
        return (size_t) (mode == ContentLocationModal::contentLocation ? BinaryData::Folder_svgSize : BinaryData::Edit_svgSize);
    }
} // namespace

ContentLocationModal::ContentLocationModal (const licensing::ProductModel& p, Mode m)
    : ModalComponent (m == contentLocation ? "Content location" : "Locate content"),
      product (p),
      mode (m),
      folderField (p.installedLocation, iconFor (m), iconSizeFor (m), Palette::white, Palette::hoverGrey, normalColour)
{
    hint.setColour (kestro_textboxComponent_textColourId, normalColour);
    hint.setFontHeight (LocationSizes::hintFontHeight);
    hint.setVisible (false);

    addContentComponent (folderField);
    addContentComponent (hint);
    hint.setVisible (false);

    folderField.setPath (product.installedLocation);

    // An empty location counts as not set rather than missing, so it keeps the normal colour.
    const bool missing = product.installedLocation.isNotEmpty() && ! isContentPresent (product, product.installedLocation);
    auto& editor = folderField.getEditor();
    editor.setColour (juce::TextEditor::textColourId, missing ? missingColour : normalColour);
    // setColour alone leaves text already in the editor as it was, so the path set above is
    // recoloured too.
    editor.applyColourToAllText (missing ? missingColour : normalColour, true);

    if (mode == contentLocation)
    {
        folderField.getBrowseButton().onClick = [this]
        {
            const auto& location = product.installedLocation;
            // juce::File expects an absolute path, so with an empty or relative location the click
            // does nothing.
            if (location.isNotEmpty() && juce::File::isAbsolutePath (location))
                platform::Launcher::revealFolder (juce::File (location));
        };
    }
    else
    {
        setHint ("Please locate the folder containing your product.");
        folderField.getBrowseButton().onClick = [this]
        { openFolderChooser(); };
    }
}

bool ContentLocationModal::isContentPresent (const licensing::ProductModel& p, const juce::String& folder)
{
    return p.hasExpansionContentIn (folder);
}

void ContentLocationModal::setHint (const juce::String& text)
{
    hint.setText (text);
    hint.setVisible (text.isNotEmpty());
}

void ContentLocationModal::openFolderChooser()
{
    const auto& location = product.installedLocation;
    // An empty or relative location gives the picker an empty start file.
    const auto start = juce::File::isAbsolutePath (location) ? juce::File (location) : juce::File();
    folderPicker.launch ("Please locate the folder containing your product", start, [this] (const juce::File& folder)
                         { folderChosen (folder); });
}

void ContentLocationModal::folderChosen (const juce::File& folder)
{
    // An empty or non-folder result leaves the product, the field and the hint as they were.
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    // Stored before the check, so after a rejected folder the next chooser starts there, while the
    // field still shows the earlier path.
    product.installedLocation = folder.getFullPathName();

    if (isContentPresent (product, product.installedLocation))
    {
        setHint ({});
        folderField.setPath (product.installedLocation);

        // The owner may delete this dialog inside the call: nothing of it is touched afterwards.
        if (auto callback = onFolderChosen)
            callback (product.id, folder);
        return;
    }

    setHint ("Invalid folder, resources not found.");
    hint.setColour (kestro_textboxComponent_textColourId, missingColour);
}

void ContentLocationModal::layoutContent (juce::Rectangle<int> area)
{
    // The hint sits above the field, so the field stays put when the hint shows.
    const auto field = area.withSizeKeepingCentre (LocationSizes::fieldWidth, LocationSizes::fieldHeight);
    folderField.setBounds (field);
    // In a content area of 544 by 199 the field's top is at 81; moving up by 36 + 10 puts the hint
    // at 35 to 71, 10 above the field.
    hint.setBounds (field.translated (0, -(LocationSizes::fieldHeight + LocationSizes::hintGap)));
}
} // namespace kestro::gui
