#include "backend/LeftoverWork.h"

#include "backend/ZipExtraction.h"
#include "backend/scanning/ScanFolders.h"
#include "platform/FileLock.h"

namespace backend
{
namespace
{
    /** Removes target when its lock can be had at once: no running job owns it. A link is never
        followed (the lock refuses to open one), and a folder goes without following links in it. */
    bool removeIfUnowned (const juce::File& lockFile, const juce::File& target, int mode)
    {
        // The lock sets an own file's mode before it tries: asked with the file's own mode, a
        // look at a running job's file leaves it as it is.
        const kestro::platform::FileLock lock (lockFile, 0, mode);

        if (! lock.isLocked())
            return false;

        const bool removed = target.deleteRecursively (false);
        lockFile.deleteFile();
        return removed;
    }

    /** Removes the folders in root that no running process owns, and the locks whose folder has gone. */
    void removeUnownedFoldersIn (const juce::File& root, juce::Array<juce::File>& removed)
    {
        if (root == juce::File() || ! root.isDirectory())
            return;

        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
            if (removeIfUnowned (LeftoverWork::ownerLockFor (folder), folder, LeftoverWork::ownerLockMode))
                removed.add (folder);

        // A lock whose folder is gone: its owner died between the two.
        for (const auto& lock : root.findChildFiles (juce::File::findFiles, false, "*.owner", juce::File::FollowSymlinks::no))
            if (! lock.getSiblingFile (lock.getFileNameWithoutExtension()).exists())
                removeIfUnowned (lock, lock, LeftoverWork::ownerLockMode);
    }
} // namespace

const juce::String LeftoverWork::partialSuffix (".kestro-partial");

juce::File LeftoverWork::partialFileFor (const juce::File& target)
{
    return target == juce::File() ? juce::File() : target.getSiblingFile (target.getFileName() + partialSuffix);
}

juce::File LeftoverWork::ownerLockFor (const juce::File& extractionFolder)
{
    return extractionFolder == juce::File() ? juce::File() : extractionFolder.getSiblingFile (extractionFolder.getFileName() + ".owner");
}

std::unique_ptr<kestro::platform::FileLock> LeftoverWork::createOwnedFolder (const juce::File& folder)
{
    auto lock = std::make_unique<kestro::platform::FileLock> (ownerLockFor (folder), 0, ownerLockMode);

    if (lock->isLocked() && ! folder.exists() && folder.createDirectory())
        return lock;

    if (lock->isLocked())
        ownerLockFor (folder).deleteFile();

    return nullptr;
}

juce::Array<juce::File> LeftoverWork::removeUnowned (const juce::Array<juce::File>& downloadFolders)
{
    juce::Array<juce::File> removed;
    juce::Array<juce::File> searched;

    for (const auto& folder : downloadFolders)
    {
        if (folder == juce::File() || searched.contains (folder) || ! folder.isDirectory())
            continue;

        searched.add (folder);

        for (const auto& partial : folder.findChildFiles (juce::File::findFiles, false, "*" + partialSuffix, juce::File::FollowSymlinks::no))
            if (removeIfUnowned (partial, partial, partialFileMode))
                removed.add (partial);
    }

    removeUnownedFoldersIn (extractionFolderRoot(), removed);
    removeUnownedFoldersIn (scanning::ScanFolders::pipesRoot(), removed);
    return removed;
}
} // namespace backend
