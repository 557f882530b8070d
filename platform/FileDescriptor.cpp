/*
 * Owns descriptors so that each is closed once, and wraps the raw calls that move bytes, make and
 * query sockets and close descriptors in bulk. Moving a FileDescriptor leaves -1 behind, which
 * close() and the destructor take as nothing to do. The byte and socket functions take plain
 * numbers and leave them open.
 */
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

    // The member is -1 before the kernel is asked, so a failed close is never repeated on a number
    // that may by then belong to another open file.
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
            // A write of 0 sets no errno, and repeating it could loop for ever.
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

        // End of input leaves errno untouched, so a caller who must tell it from a failure clears
        // errno first.
        if (got <= 0)
            break;

        total += (size_t) got;
    }

    return total;
}

int openSocketNotInherited (int family, int type, int protocol)
{
    return ::socket (family, type | SOCK_CLOEXEC, protocol);
}

bool hasBytesWaiting (int socket)
{
    char byte = 0;
    // A peer that has closed gives 0 and an empty queue -1; both count as nothing waiting.
    return ::recv (socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

int unacknowledgedBytes (int socket)
{
    // For a stream socket the kernel counts from the first byte not acknowledged to the last written.
    int bytes = 0;
    return ::ioctl (socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

void closeDescriptorsFrom (int first, int keep, int alsoKeep)
{
    // close_range is async-signal-safe; the loop is for kernels without it.
    const int keeps[] { std::min (keep, alsoKeep), std::max (keep, alsoKeep) };
    auto from = (unsigned) first;
    bool closed = true;

    // With first 3, keep 8 and alsoKeep 5, this closes 3-4 and 6-7, and the call after the loop 9
    // and up. A -1 or a repeated number lies below from and is skipped.
    for (const int k : keeps)
    {
        if (k < (int) from)
            continue;

        if ((unsigned) k > from)
            closed = closed && syscall (SYS_close_range, from, (unsigned) k - 1, 0) == 0;

        from = (unsigned) k + 1;
    }

    if (closed && syscall (SYS_close_range, from, ~0u, 0) == 0)
        return;

    struct rlimit limit
    {
    };
    const int maxFd = getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (int) limit.rlim_cur : 65536;

    // Starts again at first even if some ranges were closed: closing those numbers again merely
    // fails.
    for (int fd = first; fd < maxFd; ++fd)
        if (fd != keep && fd != alsoKeep)
            ::close (fd);
}
} // namespace kestro::platform
