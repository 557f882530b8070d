#include "platform/AppendFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
bool AppendFile::open (const juce::File& file, int mode)
{
    close();

    FileDescriptor opened (::open (file.getFullPathName().toRawUTF8(),
                                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                   (mode_t) mode));

    struct stat info
    {
    };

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

    if (! fd.isValid() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
        || (juce::uint64) info.st_dev != device || (juce::uint64) info.st_ino != inode)
        return false;

    size = (juce::int64) info.st_size;
    return true;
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
