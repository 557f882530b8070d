/*
 * Opens a file for appending and remembers its device and inode, so that a later status call can
 * tell whether a path still leads to it. Both ways of opening close the previous file first and
 * then pass the new descriptor to adopt, which decides whether it is kept. Appending, locking and
 * size queries then work on the descriptor, whatever happens to the path.
 */
#include "platform/AppendFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    /** True when a status call succeeded on the very regular file known by device and inode. */
    bool isSameFile (int statResult, const struct stat& info, juce::uint64 device, juce::uint64 inode, juce::int64& size)
    {
        // An inode number is unique only within one device, so both must match; size is left
        // untouched on a mismatch.
        if (statResult != 0 || ! S_ISREG (info.st_mode) || (juce::uint64) info.st_dev != device || (juce::uint64) info.st_ino != inode)
            return false;

        size = (juce::int64) info.st_size;
        return true;
    }
} // namespace

bool AppendFile::open (const juce::File& file, int mode)
{
    close();
    return adopt (FileDescriptor (::open (file.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                          (mode_t) mode)));
}

bool AppendFile::openIn (const FileDescriptor& folder, const juce::String& name, int mode)
{
    close();

    // A slash would let the name lead out of the folder.
    if (! folder.isValid() || name.isEmpty() || name.containsChar ('/'))
        return false;

    return adopt (FileDescriptor (::openat (folder.get(), name.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode)));
}

bool AppendFile::adopt (FileDescriptor opened)
{
    struct stat info
    {
    };

    // Checks the opened descriptor, not the path, so the file examined is the one kept. On refusal
    // the members stay as close() left them.
    if (! opened.isValid() || ::fstat (opened.get(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    fd = std::move (opened);
    device = (juce::uint64) info.st_dev;
    inode = (juce::uint64) info.st_ino;
    return true;
}

void AppendFile::close() noexcept
{
    fd.close();
    device = inode = 0;
}

juce::int64 AppendFile::getSize() const
{
    struct stat info
    {
    };

    return fd.isValid() && ::fstat (fd.get(), &info) == 0 ? (juce::int64) info.st_size : -1;
}

bool AppendFile::isStillAt (const juce::File& file, juce::int64& size) const
{
    struct stat info
    {
    };

    // info goes by reference, so it is read only after lstat has filled it.
    return fd.isValid() && isSameFile (::lstat (file.getFullPathName().toRawUTF8(), &info), info, device, inode, size);
}

bool AppendFile::isStillIn (const FileDescriptor& folder, const juce::String& name, juce::int64& size) const
{
    struct stat info
    {
    };

    return fd.isValid() && folder.isValid() && isSameFile (::fstatat (folder.get(), name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW), info, device, inode, size);
}

bool AppendFile::append (const void* data, size_t size)
{
    return fd.isValid() && writeAll (fd.get(), data, size);
}

bool AppendFile::lock()
{
    if (! fd.isValid())
        return false;

    int rc;

    // A signal can interrupt the wait; only then is the lock tried again.
    do
        rc = ::flock (fd.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);

    return rc == 0;
}

void AppendFile::unlock()
{
    if (fd.isValid())
        ::flock (fd.get(), LOCK_UN);
}
} // namespace kestro::platform
