/*
 * Creates or renames a file only when the target name is free, leaving the check and the change to
 * a single system call so that no other process can take the name in between.
 */
#include "platform/ExclusiveFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::platform
{
CreateResult createFileExclusively (const juce::File& file, int mode)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           (mode_t) mode);

    if (fd < 0)
        return errno == EEXIST ? CreateResult::alreadyExists : CreateResult::failed;

    ::close (fd);
    return CreateResult::created;
}

CreateResult moveExclusively (const juce::File& from, const juce::File& to)
{
    // RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST; other errors, such as a
    // move across file systems, become failed.
    if (::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
        return CreateResult::created;

    return errno == EEXIST ? CreateResult::alreadyExists : CreateResult::failed;
}
} // namespace kestro::platform
