#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestro::platform
{
/**
    Hears from the kernel when a file may have changed, so that what was learnt of it can be
    trusted again without asking the disk: a file that hundreds of refreshes look at costs no
    system call while nothing happens to it.

    A file is watched from a call to watch() until anything happens that could change what a
    look at its path finds: the file, or a folder on its path below its tree, is added, removed,
    renamed, written or has its attributes changed, or any folder above it is moved or deleted.
    Other entries of those folders (a settings file or a log beside the files watched) change
    as they like. A path through a link is never watched, nor a file with more than one name
    (written through another, nothing on its path hears of it), nor is anything once the kernel
    refuses more watches.

    Message thread only, or any one thread at a time.
*/
class FileChangeWatch
{
public:
    FileChangeWatch() = default;

    /** Watches the file from now on; call it before looking at the file, so a change while
        looking ends the watch. The tree is the folder whose entries below it are watched for
        any change; above it only moves and deletions are (a tree that isn't above the file
        counts as the file's folder). Returns the watch's number for isUnchanged, -1 when the
        file can't be watched: it must then be looked at every time. */
    int watch (const juce::File& file, const juce::File& tree);

    /** Takes in what the kernel has told since it was last heard: a system call, so once for a
        whole look at many files rather than once a file. */
    void hear();

    /** True while the file of that watch number is watched and nothing heard of could have
        changed it. */
    bool isUnchanged (int watched) const;

    /** Forgets every file and every number given, as if each had changed. */
    void clear();

private:
    bool addFolder (const juce::File& folder, bool entries, const juce::String& next, int fileId);
    bool watchNames (const juce::File& file, int fileId);
    void endWatchesOf (int descriptor);
    void endWatchesOf (int descriptor, const juce::String& entry);
    void forgetFolders (const juce::String& path);

    FileDescriptor events;
    bool unavailable = false;
    std::unordered_map<juce::String, int> fileIds;
    std::vector<bool> unchanged;
    // The files each kernel watch stands for, by the entry of the folder on their path; emptied
    // when that entry or the folder itself is heard of, filled again by watch().
    std::unordered_map<int, std::unordered_map<juce::String, std::unordered_set<int>>> filesOfWatch;

    // The folders watched and not heard of since, so a file beside or below one watched before
    // costs no call to the kernel for the folders they share.
    struct Folder
    {
        int descriptor = -1;
        uint32_t events = 0;
    };
    std::unordered_map<juce::String, Folder> folders;
    std::unordered_map<int, juce::String> folderOfWatch;
};
} // namespace kestro::platform
