/*
 * Holds the parts of a dialog that works directly on a settings object owned elsewhere. The tree
 * listener base is private, so code outside the class can't register the dialog as a listener;
 * property changes reach it through valueTreePropertyChanged. The base class calls the layout and
 * height overrides, and the getters hand out the live child components rather than copies.
 */
#pragma once

#include "gui/dialogs/ModalComponent.h"
#include "gui/settings/UserSettings.h"
#include "gui/widgets/FileChooserComponent.h"
#include "gui/widgets/FolderPicker.h"
#include "gui/widgets/PluginFormatsComponent.h"
#include "gui/widgets/ShrinkToFitLabel.h"
#include "gui/widgets/TextButton.h"

namespace kestro::gui
{
/** Edits the settings in place: quick-install formats (bound both ways), the download folder,
    "Reset" and "View EULA" (choice 0). There is no cancel. */
class SettingsModal : public ModalComponent,
                      private juce::ValueTree::Listener
{
public:
    enum Choice
    {
        viewEulaChoice = 0
    };

    explicit SettingsModal (UserSettings& settings);
    ~SettingsModal() override;

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 560; }

    PluginFormatsComponent& getFormats() noexcept { return formats; }
    FileChooserComponent& getFolderField() noexcept { return folderField; }
    TextButton& getResetButton() noexcept { return resetButton; }
    TextButton& getLicenceButton() noexcept { return licenceButton; }
    ShrinkToFitLabel& getFormatsCaption() noexcept { return formatsCaption; }
    ShrinkToFitLabel& getFolderCaption() noexcept { return folderCaption; }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void showStoredFolder();
    void browse();

    // A reference, so the settings object must outlive the dialog.
    UserSettings& settings;
    ShrinkToFitLabel formatsCaption { "Quick Install Formats" };
    PluginFormatsComponent formats { false, true, true, true, true };
    ShrinkToFitLabel folderCaption { "Download Directory" };
    FileChooserComponent folderField;
    TextButton resetButton { "Reset", nullptr }, licenceButton { "View EULA", nullptr };
    // Declared after the widgets, so it is destroyed before them.
    FolderPicker folderPicker;

    // Lets a callback hold a weak reference, which reads as null once the dialog is deleted.
    JUCE_DECLARE_WEAK_REFERENCEABLE (SettingsModal)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsModal)
};
} // namespace kestro::gui
