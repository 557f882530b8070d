/*
 * Turns one lstat of a path into plain fields, and changes mode, owner and names with one system
 * call each. When the lstat fails for whatever reason, of() returns the defaults, so a path that
 * can't be reached looks the same as a missing one.
 */
#include "platform/FileInfo.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
FileInfo FileInfo::of (const juce::File& f)
{
    FileInfo info;
    struct stat st
    {
    };

    if (f == juce::File() || ::lstat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return info;

    info.exists = true;
    info.isFolder = S_ISDIR (st.st_mode);
    info.isLink = S_ISLNK (st.st_mode);
    info.isRegular = S_ISREG (st.st_mode);
    // For a link this is the length of its target text.
    info.size = info.isFolder ? 0 : (juce::int64) st.st_size;
    // Rounded down to whole milliseconds: 12 s and 345678901 ns give 12345.
    info.modifiedMs = (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    info.mode = (int) (st.st_mode & 07777);
    info.ownerId = (int) st.st_uid;
    info.groupId = (int) st.st_gid;
    info.linkCount = (juce::int64) st.st_nlink;
    return info;
}

bool FileInfo::setMode (const juce::File& f, int mode)
{
    return ::chmod (f.getFullPathName().toRawUTF8(), (mode_t) mode) == 0;
}

bool FileInfo::setOwner (const juce::File& f, int uid, int gid)
{
    return ::lchown (f.getFullPathName().toRawUTF8(), (uid_t) uid, (gid_t) gid) == 0;
}

bool FileInfo::createSymbolicLink (const juce::File& link, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

bool FileInfo::removeName (const juce::File& f)
{
    return ::unlink (f.getFullPathName().toRawUTF8()) == 0;
}
} // namespace kestro::platform
