/*
 * Derives the folders for scan files from the temporary installer and maker folders, creating the
 * subfolders on request. An unknown base is passed on as an empty File, so callers must test for
 * that before using a result.
 */
#include "ScanFolders.h"

#include "platform/Folders.h"
#include "shared/ProductFolders.h"

namespace backend::scanning
{
juce::File ScanFolders::getScanTempFolder()
{
    return kestro::install::installerFolder (kestro::platform::FolderKind::temp);
}

juce::File ScanFolders::scanningFolder()
{
    const auto base = getScanTempFolder();

    if (base == juce::File())
        return {};

    // JUCE writes the crash list without making its parents.
    auto scanning = base.getChildFile ("scanning");
    scanning.createDirectory();
    return scanning;
}

juce::File ScanFolders::crashList()
{
    const auto scanning = scanningFolder();
    return scanning == juce::File() ? juce::File() : scanning.getChildFile ("RecentlyCrashedPluginsList");
}

// Starts from the maker folder because the installer folder's name has a space in it.
juce::File ScanFolders::pipesRoot()
{
    const auto maker = kestro::install::makerFolder (kestro::platform::FolderKind::temp);

    if (maker == juce::File())
        return {};

    auto root = maker.getChildFile ("scan-pipes");
    root.createDirectory();
    return root;
}
} // namespace backend::scanning
