#include "ScanFolders.h"

#include "platform/Folders.h"

namespace backend::scanning
{
juce::File ScanFolders::getScanTempFolder()
{
    const auto temp = kestro::platform::folder (kestro::platform::FolderKind::temp);
    return temp == juce::File() ? juce::File() : temp.getChildFile ("Kestro").getChildFile ("Kestro Installer");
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
} // namespace backend::scanning
