#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kestro::platform
{
    /** Replaces a file's content so that readers see the old or the new file, never a mix.
        Writes a temporary file in the same folder with every write checked, syncs it, renames
        it over the target and syncs the folder. On any failure the old file is left as it was
        and no temporary file stays behind; temporary files of the same target that a killed
        writer left (ours, older than ten minutes) are removed first. */
    juce::Result replaceFileAtomically (const juce::File& target, const void* data, size_t size, int mode);

    inline juce::Result replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& data, int mode)
    {
        return replaceFileAtomically (target, data.getData(), data.getSize(), mode);
    }

    /** How a file is written into its folder. */
    enum class AtomicWrite
    {
        /** Leftover temporaries of a killed writer removed first, the file and folder synced. */
        standalone,

        /** Into a folder the caller made for itself, which thousands of files may go into:
            nothing is swept and nothing synced; the caller syncs the file system once all
            are written (syncFileSystemOf). */
        intoNewFolder
    };

    /** The same, for a file named inside an already opened folder (fd), owned by uid:gid (-1 keeps). */
    juce::Result replaceFileAtomicallyAt (int folderFd, const juce::String& name, const void* data, size_t size, int mode, int uid, int gid, AtomicWrite how = AtomicWrite::standalone);

    /** Writes out everything written to the file system that holds the opened fd. */
    juce::Result syncFileSystemOf (int fd);

    /** Makes link a second name of existing's file (a regular file in the same folder), replacing
        what link named atomically: a hard link under a temporary name, renamed over link. Readers
        of link see its old file or existing's, never a mix. Fails where the file system has no
        hard links or existing is not a regular file; link is then left as it was. */
    juce::Result replaceWithHardLink (const juce::File& existing, const juce::File& link);

    /** Steps at which a test can make the replacement fail. */
    enum class AtomicStep
    {
        open,
        write,
        sync,
        rename
    };

    /** Test seam: the hook returns 0 to go on or an errno value to fail at that step. */
    void setAtomicFileFaultHookForTests (std::function<int (AtomicStep)> hook);
} // namespace kestro::platform
