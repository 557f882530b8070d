#include "platform/KernelFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::platform
{
std::string KernelFile::read (const std::string& path)
{
    std::string text;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return text;

    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (fd);
    return text;
}
} // namespace kestro::platform
