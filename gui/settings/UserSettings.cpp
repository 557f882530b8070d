/*
 * Keeps the preferences in one value tree and mirrors it to a compressed file. Construction fills
 * in defaults, lets load overwrite them, and then starts listening, so loading does not count as a
 * change. After that each property change sets a flag; two keys are saved at once, the rest wait
 * for saveIfChanged or the destructor. The folder helpers build on one another and pass an empty
 * File along when the base folder is unknown, in which case nothing is loaded or saved.
 */
#include "gui/settings/UserSettings.h"

#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "shared/CompressedValueTree.h"
#include "shared/ProductFolders.h"

namespace kestro::gui
{
namespace
{
    // Octal modes: file and folder are open to their owner and to nobody else.
    constexpr int settingsFileMode = 0600;
    constexpr int settingsFolderMode = 0700;

    bool isUsableFolderText (const juce::String& path)
    {
        // JUCE takes a leading ~ as absolute on macOS and Linux, so "~/Music" needs the second
        // test. Empty text fails the first.
        return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
    }

    juce::String homeDownloadsFolder()
    {
        const auto home = platform::folder (platform::FolderKind::home);
        return home == juce::File() ? juce::String() : home.getChildFile ("Downloads").getFullPathName();
    }
} // namespace

UserSettings::UserSettings() : defaultDownloadDirectory (homeDownloadsFolder())
{
    tree.setProperty (SettingsIds::windowWidth, defaultWindowWidth, nullptr);
    tree.setProperty (SettingsIds::windowHeight, defaultWindowHeight, nullptr);
    tree.setProperty (SettingsIds::catalogViewType, 0, nullptr);
    // Must come before load, which accepts a stored value only for a key the tree already has.
    resetInstallDefaults();
    load();
    tree.addListener (this);
}

UserSettings::~UserSettings()
{
    // The save that follows is unconditional, so the file is written even when nothing changed.
    tree.removeListener (this);
    save();
}

void UserSettings::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& key)
{
    // Set before the save below, which clears it and sets it again if the write fails.
    changedSinceSave = true;

    // Single clicks that no dialog closes after.
    if (key == SettingsIds::catalogViewType || key == SettingsIds::downloadDirectory)
        save();
}

void UserSettings::saveIfChanged()
{
    if (changedSinceSave)
        save();
}

juce::File UserSettings::getKestroFolder()
{
    return install::makerFolder (platform::FolderKind::userAppData);
}

juce::File UserSettings::getKestroChildFolder (const juce::String& name)
{
    const auto kestro = getKestroFolder();
    // Checked here because a child of an empty File would be a path without a real base.
    return kestro == juce::File() ? juce::File() : kestro.getChildFile (name);
}

juce::File UserSettings::getApplicationFolder() { return getKestroChildFolder ("Kestro Installer"); }

juce::File UserSettings::getSettingsFile()
{
    const auto app = getApplicationFolder();
    return app == juce::File() ? juce::File() : app.getChildFile ("Data/props.kestro");
}

juce::File UserSettings::getDownloadDirectory() const
{
    // The default may itself be empty when the home folder is unknown; the check below then
    // returns an empty File.
    const auto path = tree.getProperty (SettingsIds::downloadDirectory, defaultDownloadDirectory).toString();

    // A stored text that is not an absolute path names no folder of ours.
    if (! isUsableFolderText (path))
        return {};

    const juce::File folder (path);

    if (! folder.exists())
        folder.createDirectory();

    return folder;
}

backend::InstallFormats UserSettings::getInstallFormats() const
{
    backend::InstallFormats formats;
    formats.vst = getInstallVst();
    formats.vst3 = getInstallVst3();
    formats.au = getInstallAu();
    formats.aax = getInstallAax();
    formats.standalone = getInstallStandalone();
    return formats;
}

void UserSettings::resetInstallDefaults()
{
    // Removed rather than set to false, so load finds no key to fill. getInstallVst reads the
    // missing key as false.
    tree.removeProperty (SettingsIds::installVst, nullptr);
    tree.setProperty (SettingsIds::installVst3, true, nullptr);
    tree.setProperty (SettingsIds::installAu, true, nullptr);
    tree.setProperty (SettingsIds::installAax, true, nullptr);
    tree.setProperty (SettingsIds::installStandalone, true, nullptr);
    // Comes last: if the folder changes, the listener saves at once, and that save already holds
    // the reset formats.
    tree.setProperty (SettingsIds::downloadDirectory, defaultDownloadDirectory, nullptr);
}

void UserSettings::resetToDefaults()
{
    tree.setProperty (SettingsIds::windowWidth, defaultWindowWidth, nullptr);
    tree.setProperty (SettingsIds::windowHeight, defaultWindowHeight, nullptr);
    // A real change here makes the listener save before the install defaults are reset; later
    // format changes are flagged again. Setting an equal value notifies nobody.
    tree.setProperty (SettingsIds::catalogViewType, 0, nullptr);
    resetInstallDefaults();
}

void UserSettings::load()
{
    const auto file = getSettingsFile();

    if (file == juce::File() || file.isDirectory())
        return;

    const auto stored = loadGzippedValueTree (file);

    // An invalid tree has no type and stops here too, so the defaults stay.
    if (! stored.hasType (SettingsIds::user))
        return;

    // Only keys this version knows survive; "install-vst" is not among them after the reset,
    // so a VST choice lasts for one run.
    for (int i = 0; i < stored.getNumProperties(); ++i)
    {
        const auto name = stored.getPropertyName (i);

        // A damaged folder entry (not an absolute path) keeps the default instead.
        if (name == SettingsIds::downloadDirectory && ! isUsableFolderText (stored.getProperty (name).toString()))
            continue;

        if (tree.hasProperty (name))
            tree.setProperty (name, stored.getProperty (name), nullptr);
    }
}

void UserSettings::save()
{
    changedSinceSave = false;
    const auto file = getSettingsFile();

    if (file == juce::File())
        return;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
    {
        if (! folder.createDirectory())
            return;

        // Applied just to a folder created here; an existing one keeps its permissions.
        platform::FileInfo::setMode (folder, settingsFolderMode);
    }

    // Replaced as a whole: a failed write leaves the previous settings, never a cut file.
    const auto written = platform::replaceFileAtomically (file, CompressedValueTree::toCompressedData (tree), settingsFileMode);

    if (written.failed())
    {
        // Lets the next saveIfChanged try again.
        changedSinceSave = true;
        juce::Logger::writeToLog ("Settings not saved: " + written.getErrorMessage());
    }
}
} // namespace kestro::gui
