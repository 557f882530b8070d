#pragma once

#include "backend/InstallFormatDefaults.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kestro::gui
{
/** Keys of the settings tree, shared by everything that reads or writes it. */
namespace SettingsIds
{
    inline const juce::Identifier user { "user" };
    inline const juce::Identifier windowWidth { "window-width" };
    inline const juce::Identifier windowHeight { "window-height" };
    inline const juce::Identifier catalogViewType { "catalog-view-type" };
    inline const juce::Identifier installVst3 { "install-vst3" };
    inline const juce::Identifier installAu { "install-au" };
    inline const juce::Identifier installAax { "install-aax" };
    inline const juce::Identifier installStandalone { "install-standalone" };
    inline const juce::Identifier downloadDirectory { "download-directory" };
    inline const juce::Identifier installVst { "install-vst" };
} // namespace SettingsIds

/** The user's preferences for the running program: one value tree of type "user",
        loaded from the per-user settings file when constructed and written back when
        destroyed. A change of the view type or the download folder is written at once; other
        changes when saveIfChanged is called (a dialog that made them closed), so that a
        program that is killed keeps them. Message thread only.

        The backend reads the quick-install formats through InstallFormatDefaults.
    */
class UserSettings : public backend::InstallFormatDefaults,
                     private juce::ValueTree::Listener
{
public:
    static constexpr int defaultWindowWidth = 1265;
    static constexpr int defaultWindowHeight = 1100;

    /** Defaults first, then whatever the settings file holds for known keys. */
    UserSettings();

    /** Writes the settings file. */
    ~UserSettings() override;

    juce::ValueTree& getTree() { return tree; }

    int getWindowWidth() const { return tree.getProperty (SettingsIds::windowWidth, defaultWindowWidth); }
    int getWindowHeight() const { return tree.getProperty (SettingsIds::windowHeight, defaultWindowHeight); }
    void setWindowWidth (int width) { tree.setProperty (SettingsIds::windowWidth, width, nullptr); }
    void setWindowHeight (int height) { tree.setProperty (SettingsIds::windowHeight, height, nullptr); }

    int getCatalogViewType() const { return tree.getProperty (SettingsIds::catalogViewType, 0); }

    bool getInstallVst() const { return tree.getProperty (SettingsIds::installVst, false); }
    bool getInstallVst3() const { return tree.getProperty (SettingsIds::installVst3, true); }
    bool getInstallAu() const { return tree.getProperty (SettingsIds::installAu, true); }
    bool getInstallAax() const { return tree.getProperty (SettingsIds::installAax, true); }
    bool getInstallStandalone() const { return tree.getProperty (SettingsIds::installStandalone, true); }

    /** The five quick-install flags: vst, vst3, au, aax, standalone. */
    backend::InstallFormats getInstallFormats() const override;

    /** The download folder, created when it does not exist (a failure is not reported). */
    juce::File getDownloadDirectory() const;

    juce::Value getPropertyAsValue (const juce::Identifier& key) { return tree.getPropertyAsValue (key, nullptr); }

    /** Formats back to their defaults (VST off) and the download folder to the default. */
    void resetInstallDefaults();

    /** Window size and view mode too, then the install defaults. */
    void resetToDefaults();

    /** Writes the settings file when anything changed since it was last written. */
    void saveIfChanged();

    /** <userAppData>/Kestro/Kestro Installer/Data/props.kestro, or an empty File when the
            application data folder is unknown. */
    static juce::File getSettingsFile();

    /** <userAppData>/Kestro/Kestro Installer. */
    static juce::File getApplicationFolder();

    /** <userAppData>/Kestro/<name>. */
    static juce::File getKestroChildFolder (const juce::String& name);

    /** <userAppData>/Kestro. */
    static juce::File getKestroFolder();

private:
    void load();
    void save();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The user's home folder + "Downloads" (not the desktop's own download folder), taken
        once when the settings are made; empty when the home folder is unknown. */
    const juce::String defaultDownloadDirectory;

    juce::ValueTree tree { SettingsIds::user };
    bool changedSinceSave = false;

    JUCE_DECLARE_NON_COPYABLE (UserSettings)
};
} // namespace kestro::gui
