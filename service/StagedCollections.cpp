#include "service/StagedCollections.h"

namespace backend::installer
{
juce::Result StagedCollections::stage (const SafeFs::Fd& patches, const juce::File& patchesPath, int owner, SafeFs::Location& staged, juce::StringArray& unswept)
{
    // One lock over the sweep and the new folder: a sweep never meets a folder that is
    // made but not yet counted as in use.
    std::lock_guard<std::mutex> guard (lock);
    unswept.addArray (sweepLocked (patches, patchesPath));

    const auto made = SafeFs::makeFolderBeside (patches, patchesPath, 0755, owner, -1, staged);

    if (made.wasOk())
        inUse.insert (staged.name);

    return made;
}

void StagedCollections::finished (const juce::String& name)
{
    std::lock_guard<std::mutex> guard (lock);
    inUse.erase (name);
}

juce::StringArray StagedCollections::sweep (const SafeFs::Fd& patches, const juce::File& patchesPath) const
{
    std::lock_guard<std::mutex> guard (lock);
    return sweepLocked (patches, patchesPath);
}

juce::StringArray StagedCollections::sweepLocked (const SafeFs::Fd& patches, const juce::File& patchesPath) const
{
    juce::StringArray unswept;

    if (! patches.isValid())
        return unswept;

    // Names listed through the descriptor; each is then looked at and removed through it
    // without following anything.
    const auto listed = SafeFs::pathThrough (patches).findChildFiles (juce::File::findDirectories, false, ".kestro-*.new", juce::File::FollowSymlinks::no);

    for (const auto& entry : listed)
    {
        const auto name = entry.getFileName();

        if (inUse.count (name) > 0)
            continue;

        const auto location = SafeFs::childOf (patches, patchesPath, name);

        if (location.node.isDirectory && ! SafeFs::removeRecursively (location))
            unswept.add (patchesPath.getChildFile (name).getFullPathName());
    }

    return unswept;
}
} // namespace backend::installer
