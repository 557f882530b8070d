#include "gui/dialogs/SettingsModal.h"

#include "gui/dialogs/DialogLayout.h"
#include "gui/look/Fonts.h"

#include <BinaryData.h>

namespace kestro::gui
{
namespace
{
    const juce::Colour pressedColour (0xffffffff), hoverColour (0xffdadada), normalColour (0xffcccccc);
}

SettingsModal::SettingsModal (UserSettings& s)
    : ModalComponent ("Settings"),
      settings (s),
      folderField ("Download Directory", BinaryData::Edit_svg, (size_t) BinaryData::Edit_svgSize, pressedColour, hoverColour, normalColour),
      resetButton (createOutlineButton ("Reset")),
      licenceButton (createOutlineButton ("View EULA"))
{
    const std::pair<Checkbox*, juce::Identifier> bindings[] = {
        { &formats.vst, SettingsIds::installVst },   { &formats.vst3, SettingsIds::installVst3 },
        { &formats.au, SettingsIds::installAu },     { &formats.aax, SettingsIds::installAax },
        { &formats.standalone, SettingsIds::installStandalone },
    };
    for (auto [box, key] : bindings)
        box->getToggleStateValue().referTo (settings.getPropertyAsValue (key));

    for (auto* child : std::initializer_list<juce::Component*> { &formatsCaption, &formats, resetButton.get(), licenceButton.get(), &folderCaption, &folderField })
        addContentComponent (*child);

    showStoredFolder();
    layoutContent (getContentBounds());
    settings.getTree().addListener (this);

    folderField.getBrowseButton().onClick = [this] { browse(); };
    resetButton->onClick = [this] { settings.resetInstallDefaults(); };
    registerChoice (viewEulaChoice, *licenceButton);
}

SettingsModal::~SettingsModal()
{
    settings.getTree().removeListener (this);
}

void SettingsModal::showStoredFolder()
{
    const auto& tree = settings.getTree();
    folderField.setPath (tree.hasProperty (SettingsIds::downloadDirectory) ? tree[SettingsIds::downloadDirectory].toString()
                                                                           : juce::String ("Download Directory"));
}

void SettingsModal::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& key)
{
    if (key != SettingsIds::downloadDirectory)
        return;

    showStoredFolder();
    layoutContent (getContentBounds());
}

void SettingsModal::browse()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    folderPicker.launch ("Select Download Directory", home, [this] (const juce::File& folder) {
        // Only an absolute folder is ever stored: a relative or empty one would resolve against
        // whatever the working folder is when a download starts.
        const auto path = folder.getFullPathName();
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            settings.getTree().setProperty (SettingsIds::downloadDirectory, path, nullptr);
    });
}

void SettingsModal::layoutContent (juce::Rectangle<int> area)
{
    const auto captionFont = getSansFont().withHeight (25.0f);
    formatsCaption.setFont (captionFont);
    folderCaption.setFont (captionFont);

    const FormatsDialogLayout layout (area);
    formatsCaption.setBounds (layout.caption);
    formats.setBounds (layout.formats);

    const int rowY = layout.formats.getBottom() + 30;
    folderCaption.setBounds (area.getX() + 21, rowY, layout.captionWidth, juce::jmin (36, layout.heightBeforeFormats - layout.caption.getHeight()));
    folderField.setBounds (layout.fieldX, rowY, layout.fieldWidth, juce::jmin (36, layout.height));

    const int buttonHeight = juce::jmin (36, layout.stripHeight);
    const int middle = area.getX() + area.getWidth() / 2;
    const int resetWidth = juce::jmin (layout.width, 132);
    resetButton->setBounds (middle - 10 - 132, layout.stripTop, resetWidth, buttonHeight);
    licenceButton->setBounds (middle + 10, layout.stripTop, juce::jmin (layout.width - resetWidth, 132), buttonHeight);
}
} // namespace kestro::gui
