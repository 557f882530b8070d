/*
 * Shows the user's install settings and writes changes straight back, with no separate apply step.
 * The format boxes share their values with the settings, while the download folder goes one way
 * round: browse stores a path in the settings tree, the tree calls this dialog as its listener,
 * and the field is then filled from the tree. The listener is added in the constructor and removed
 * in the destructor, so the settings must outlive the dialog.
 */
#include "gui/dialogs/SettingsModal.h"

#include "gui/dialogs/DialogLayout.h"
#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

#include <BinaryData.h>

namespace kestro::gui
{
namespace
{
    struct SettingsSizes
    {
        static constexpr int rowGap = 30, rowHeight = 36;
    };
} // namespace

SettingsModal::SettingsModal (UserSettings& s)
    : ModalComponent ("Settings"),
      settings (s),
      folderField ("Download Directory", BinaryData::Edit_svg, (size_t) BinaryData::Edit_svgSize, Palette::white, Palette::hoverGrey, Palette::lightGrey)
{
    styleAsOutline (resetButton);
    styleAsOutline (licenceButton);

    const std::pair<Checkbox*, juce::Identifier> bindings[] = {
        { &formats.vst, SettingsIds::installVst },   { &formats.vst3, SettingsIds::installVst3 },
        { &formats.au, SettingsIds::installAu },     { &formats.aax, SettingsIds::installAax },
        { &formats.standalone, SettingsIds::installStandalone },
    };
    // referTo makes the box and the setting share one value: a click changes the setting, and a
    // setting changed elsewhere, as by a reset, moves the tick without any code here.
    for (auto [box, key] : bindings)
        box->getToggleStateValue().referTo (settings.getPropertyAsValue (key));

    for (auto* child : std::initializer_list<juce::Component*> { &formatsCaption, &formats, &resetButton, &licenceButton, &folderCaption, &folderField })
        addContentComponent (*child);

    showStoredFolder();
    layoutContent (getContentBounds());
    settings.getTree().addListener (this);

    folderField.getBrowseButton().onClick = [this]
    { browse(); };
    resetButton.onClick = [this]
    { settings.resetInstallDefaults(); };
    // Reset is handled by this class, but the licence button is registered as a choice with no
    // callback of its own.
    registerChoice (viewEulaChoice, licenceButton);
}

SettingsModal::~SettingsModal()
{
    settings.getTree().removeListener (this);
}

void SettingsModal::showStoredFolder()
{
    // The placeholder stands in only while the property is absent; a stored empty string would
    // show as an empty path.
    const auto& tree = settings.getTree();
    folderField.setPath (tree.hasProperty (SettingsIds::downloadDirectory) ? tree[SettingsIds::downloadDirectory].toString()
                                                                           : juce::String ("Download Directory"));
}

void SettingsModal::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& key)
{
    // The format boxes follow their shared values, so only a new folder needs the field refilled
    // and the content laid out again.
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
        // The field isn't touched here, as the listener updates it. The nullptr means no undo
        // manager records the change.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            settings.getTree().setProperty (SettingsIds::downloadDirectory, path, nullptr);
    });
}

void SettingsModal::layoutContent (juce::Rectangle<int> area)
{
    const auto captionFont = getSansFont().withHeight (FormatsDialogLayout::captionFontHeight);
    formatsCaption.setFont (captionFont);
    folderCaption.setFont (captionFont);

    FormatsDialogLayout layout (area);
    formatsCaption.setBounds (layout.formats.caption);
    formats.setBounds (layout.formats.field);

    // The gap comes off the column before the row is taken: with the column's top at 100, the
    // folder row starts at 130 and ends at 166.
    layout.column.removeFromTop (SettingsSizes::rowGap);
    const auto folderRow = layout.removeRowFromTop (SettingsSizes::rowHeight);
    folderCaption.setBounds (folderRow.caption);
    folderField.setBounds (folderRow.field);

    DialogButtonStrip::layOut (layout.buttonStrip, { &resetButton, &licenceButton });
}
} // namespace kestro::gui
