#include "platform/FileAppend.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
bool FileAppend::append (const juce::File& file, const void* data, size_t size, int mode)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                           (mode_t) mode);

    if (fd < 0)
        return false;

    struct stat info
    {
    };
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid();

    auto* bytes = static_cast<const char*> (data);

    while (ok && size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            ok = false;
            break;
        }

        bytes += written;
        size -= (size_t) written;
    }

    ::close (fd);
    return ok;
}

bool FileAppend::rename (const juce::File& from, const juce::File& to)
{
    return ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}
} // namespace kestro::platform
