#include "platform/FileAppend.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
bool FileAppend::append (const juce::File& file, const void* data, size_t size, int mode)
{
    const FileDescriptor fd (::open (file.getFullPathName().toRawUTF8(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                     (mode_t) mode));

    if (! fd.isValid())
        return false;

    struct stat info
    {
    };

    return ::fstat (fd.get(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
           && writeAll (fd.get(), data, size);
}

bool FileAppend::rename (const juce::File& from, const juce::File& to)
{
    return ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}
} // namespace kestro::platform
