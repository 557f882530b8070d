#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::platform
{
FileDescriptor& FileDescriptor::operator= (FileDescriptor&& other) noexcept
{
    if (this != &other)
    {
        close();
        fd = std::exchange (other.fd, -1);
    }

    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() noexcept
{
    if (fd < 0)
        return false;

    return ::close (std::exchange (fd, -1)) == 0;
}

FileDescriptor FileDescriptor::duplicate() const
{
    return fd >= 0 ? FileDescriptor (::fcntl (fd, F_DUPFD_CLOEXEC, 0)) : FileDescriptor();
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written < 0)
            return false;

        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

size_t readUpTo (int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*> (data);
    size_t total = 0;

    while (total < size)
    {
        const auto got = ::read (fd, bytes + total, size - total);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        total += (size_t) got;
    }

    return total;
}
} // namespace kestro::platform
