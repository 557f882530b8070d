#include "platform/ScratchFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::platform
{
ScratchFile::~ScratchFile()
{
    close();
}

bool ScratchFile::create (const juce::File& file, int mode)
{
    close();
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode);
    return fd >= 0;
}

bool ScratchFile::write (const void* data, size_t size)
{
    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

bool ScratchFile::close()
{
    if (fd < 0)
        return false;

    const int closing = fd;
    fd = -1;
    return ::close (closing) == 0;
}
} // namespace kestro::platform
