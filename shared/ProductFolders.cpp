/*
 * Builds each path by joining downwards from a base folder: the maker's folder, then the plug-in's
 * name, then a fixed leaf. An empty File means an unknown base or a refused name, and every step
 * tests for it and hands it on, because getChildFile on an empty File would give a path with no
 * real base. The functions that take a FolderKind look the base up and share the joining code of
 * those that are given one.
 */
#include "shared/ProductFolders.h"

#include "platform/Folders.h"

namespace kestro::install
{
namespace
{
    // The name goes through childNamed because getChildFile would climb out on "../x" and take an
    // absolute path as it is. Fixed names have no such risk and use getChildFile.
    juce::File instrumentFolderIn (const juce::File& base, const juce::String& pluginName)
    {
        const auto maker = makerFolderIn (base);
        return maker == juce::File() ? juce::File() : platform::childNamed (maker, pluginName);
    }

    juce::File instrumentFolder (platform::FolderKind kind, const juce::String& pluginName)
    {
        return instrumentFolderIn (platform::folder (kind), pluginName);
    }
} // namespace

juce::File makerFolderIn (const juce::File& base)
{
    return base == juce::File() ? juce::File() : base.getChildFile ("Kestro");
}

juce::File makerFolder (platform::FolderKind kind) { return makerFolderIn (platform::folder (kind)); }

juce::File installerFolderIn (const juce::File& base)
{
    const auto maker = makerFolderIn (base);
    return maker == juce::File() ? juce::File() : maker.getChildFile ("Kestro Installer");
}

juce::File installerFolder (platform::FolderKind kind) { return installerFolderIn (platform::folder (kind)); }

juce::File patchesFolderFor (const juce::String& pluginName)
{
    const auto folder = instrumentFolder (platform::FolderKind::commonAppData, pluginName);
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Patches");
}

juce::File userPatchesFolderFor (const juce::String& pluginName)
{
    const auto folder = instrumentFolder (platform::FolderKind::documents, pluginName);
    return folder == juce::File() ? juce::File() : folder.getChildFile ("User Patches");
}

juce::File mdlLibFileFor (const juce::String& pluginName)
{
    return mdlLibFileIn (platform::folder (platform::FolderKind::userAppData), pluginName);
}

juce::File mdlLibFileIn (const juce::File& userAppData, const juce::String& pluginName)
{
    const auto folder = instrumentFolderIn (userAppData, pluginName);
    // The file name is the same for every instrument; only the folder above "Data" tells two
    // libraries apart.
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Data").getChildFile ("Zintra_md_lib.kestro");
}

juce::File programFilesFolderFor (const juce::String& pluginName)
{
    return instrumentFolder (platform::FolderKind::programFiles, pluginName);
}

juce::File expansionContentFileFor (const juce::File& installedLocation, const juce::String& downloadTitle)
{
    // An empty folder or title is refused by childNamed.
    return platform::childNamed (installedLocation, expansionContentFileName (downloadTitle));
}

juce::String expansionContentFileName (const juce::String& downloadTitle)
{
    // Without this test an empty title would become a file named just ".zlq2", and childNamed
    // would have no empty name to refuse.
    if (downloadTitle.isEmpty())
        return {};

    // Appended, never put in place of an extension: "Pack 1.5" is a title, not "Pack 1" in a
    // format named "5".
    return downloadTitle.endsWithIgnoreCase (".zlq2") ? downloadTitle : downloadTitle + ".zlq2";
}

juce::File serviceLogFile (bool consoleMode)
{
    if (consoleMode)
    {
        // The maker's folder is put in here because the temp folder is shared with other programs.
        const auto maker = makerFolder (platform::FolderKind::temp);
        return maker == juce::File() ? juce::File() : maker.getChildFile ("Corvane/console.log");
    }

    const auto folder = platform::folder (platform::FolderKind::serviceLogs);
    return folder == juce::File() ? juce::File() : folder.getChildFile ("console.log");
}
} // namespace kestro::install
