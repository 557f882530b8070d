#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** What the file system says of one path, without following a final symbolic link. */
struct FileInfo
{
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;
    bool isRegular = false;
    juce::int64 size = 0; // 0 for folders
    juce::int64 modifiedMs = 0;
    int mode = 0; // permission bits (07777)
    int ownerId = -1;
    int groupId = -1;
    juce::int64 linkCount = 0;

    static FileInfo of (const juce::File& f);

    /** chmod of the path itself; false when it fails. */
    static bool setMode (const juce::File& f, int mode);

    /** chown of the path itself (-1 keeps a part); false when it fails. */
    static bool setOwner (const juce::File& f, int uid, int gid);

    /** Creates a symbolic link at `link` pointing to `target` text. */
    static bool createSymbolicLink (const juce::File& link, const juce::String& target);

    /** Removes the name itself (a link, never what it points to; a FIFO; a file); false for
            a folder or when it fails. */
    static bool removeName (const juce::File& f);
};
} // namespace kestro::platform
