#pragma once

#include "platform/Folders.h"

#include <juce_core/juce_core.h>

/** Where an instrument's files live, named by its plug-in name. The name comes from the
    server, so it must be one plain folder name: anything else gives an empty File, which
    callers treat as "no such folder".
*/
namespace kestro::install
{
/** <base>/Kestro: the maker's folder inside base; empty when base is. */
juce::File makerFolderIn (const juce::File& base);

/** The maker's folder inside one of this machine's folders; empty when that one is unknown. */
juce::File makerFolder (platform::FolderKind kind);

/** <base>/Kestro/Kestro Installer: the installer's own folder inside base; empty when base is. */
juce::File installerFolderIn (const juce::File& base);

/** The installer's own folder inside one of this machine's folders; empty when that one is unknown. */
juce::File installerFolder (platform::FolderKind kind);

/** <common app data>/Kestro/<name>/Patches: the shared preset folder. */
juce::File patchesFolderFor (const juce::String& pluginName);

/** <documents>/Kestro/<name>/User Patches: the user's own presets. */
juce::File userPatchesFolderFor (const juce::String& pluginName);

/** <user app data>/Kestro/<name>/Data/Zintra_md_lib.kestro: the preset-browser library. */
juce::File mdlLibFileFor (const juce::String& pluginName);

/** The same inside a user app data folder already looked up: a catalog asks for hundreds. */
juce::File mdlLibFileIn (const juce::File& userAppData, const juce::String& pluginName);

/** <program files>/Kestro/<name>: where the instrument and its uninstaller are installed. */
juce::File programFilesFolderFor (const juce::String& pluginName);

/** The content file of an expansion pack in its installed location: the download title
        followed by ".zlq2", unless the title already ends in it. */
juce::File expansionContentFileFor (const juce::File& installedLocation, const juce::String& downloadTitle);

/** The content file's name that expansionContentFileFor puts in the folder; empty for no title. */
juce::String expansionContentFileName (const juce::String& downloadTitle);

/** The privileged service's log: <service logs>/console.log, or <temp>/Kestro/Corvane/console.log
        when it runs in console mode; empty when that folder is unknown. */
juce::File serviceLogFile (bool consoleMode);
} // namespace kestro::install
