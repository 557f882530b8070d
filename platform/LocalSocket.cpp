/*
 * Wraps Unix-domain SOCK_SEQPACKET sockets, on which each send arrives as one record. Clients get
 * a LocalSocket from connectTo(), servers from accept(), and createPair() makes two that are
 * joined to each other. listenAt() opens and checks the folder, binds the socket, sets its group
 * and mode and only then listens; the folder stays open so the destructor can remove the socket
 * from that same folder. wake() ends a waiting accept() through an eventfd. Each object owns its
 * descriptors and closes them when destroyed.
 */
#include "platform/LocalSocket.h"

#include "platform/SafeFs.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    // The length counts UTF-8 bytes and needs room for the final zero: sun_path has 108 bytes on
    // Linux, so 107 fit. An empty path is refused too, since a leading zero byte does not name a
    // file to the kernel.
    bool fillAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;

        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    // Resetting to -1 keeps a second call from closing a number that has since been given to
    // another file.
    void closeQuietly (int& fd) noexcept
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }
} // namespace

//==============================================================================
LocalSocket::LocalSocket (int descriptor) noexcept
    : fd (descriptor)
{
}

LocalSocket::~LocalSocket() { closeQuietly (fd); }

// Only a full queue of waiting connections is retried; other errors end the call at once, with
// errno kept in the result.
LocalSocket::ConnectResult LocalSocket::connectTo (const juce::File& socketFile, int busyTimeoutMs)
{
    ConnectResult result;
    sockaddr_un address;

    if (! fillAddress (socketFile, address))
    {
        result.status = ConnectStatus::pathTooLong;
        return result;
    }

    const auto start = std::chrono::steady_clock::now();

    for (;;)
    {
        // Non-blocking, so a full queue gives EAGAIN at once and the waiting is bounded by
        // busyTimeoutMs, not by the server.
        int fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

        if (fd < 0)
        {
            result.errorNumber = errno;
            return result;
        }

        int rc;
        do
            rc = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
        while (rc != 0 && errno == EINTR);

        if (rc == 0)
        {
            // Back to blocking, because sendRecord() and receiveRecord() wait in the kernel and
            // would take EAGAIN for a failure.
            const int flags = ::fcntl (fd, F_GETFL);
            ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
            result.socket = std::make_unique<LocalSocket> (fd);
            result.status = ConnectStatus::connected;
            return result;
        }

        const int error = errno;
        closeQuietly (fd);
        result.errorNumber = error;

        if (error == EAGAIN)
        {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);

            // Tested after an attempt, so a timeout of 0 still tries once. With 120 ms the
            // attempts fall at about 0, 50, 100 and 150 ms, and the last one gives busy.
            if (elapsed.count() >= busyTimeoutMs)
            {
                result.status = ConnectStatus::busy;
                return result;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            continue;
        }

        // A missing file means no socket was made there; a refusal means the file is there but
        // nobody listens on it.
        if (error == ENOENT || error == ENOTDIR)
            result.status = ConnectStatus::notFound;
        else if (error == ECONNREFUSED)
            result.status = ConnectStatus::refused;
        else if (error == EACCES || error == EPERM)
            result.status = ConnectStatus::accessDenied;
        else
            result.status = ConnectStatus::failed;

        return result;
    }
}

std::pair<std::unique_ptr<LocalSocket>, std::unique_ptr<LocalSocket>> LocalSocket::createPair()
{
    int fds[2] = { -1, -1 };

    if (::socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return {};

    return { std::make_unique<LocalSocket> (fds[0]), std::make_unique<LocalSocket> (fds[1]) };
}

// The kernel recorded these when the connection was made, so they don't follow later changes in
// the peer. On failure the result keeps its default values.
PeerCredentials LocalSocket::getPeerCredentials() const
{
    PeerCredentials result;
    ucred credentials {};
    socklen_t length = sizeof (credentials);

    if (fd >= 0 && ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof (credentials))
    {
        result.uid = static_cast<int> (credentials.uid);
        result.gid = static_cast<int> (credentials.gid);
        result.pid = static_cast<int> (credentials.pid);
    }

    return result;
}

// A record is accepted whole or not at all, so a short count is a failure, not a reason to send
// the rest. A closed peer gives false without raising SIGPIPE, and so does running into the send
// timeout.
bool LocalSocket::sendRecord (const void* data, size_t size)
{
    if (fd < 0)
        return false;

    ssize_t sent;
    do
        sent = ::send (fd, data, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);

    return sent >= 0 && static_cast<size_t> (sent) == size;
}

// MSG_TRUNC makes the kernel return the record's full length: 5000 bytes read into a buffer of
// 4096 give size 5000 and truncated true, and the rest is lost. Check truncated before using size
// as the number of bytes in the buffer.
LocalSocket::Received LocalSocket::receiveRecord (void* buffer, size_t capacity)
{
    Received result;

    if (fd < 0)
        return result;

    iovec vector { buffer, capacity };
    msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;

    ssize_t received;
    do
        received = ::recvmsg (fd, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);

    if (received < 0)
        return result;

    // An empty record looks just the same as a closed peer, so it can't serve as a message.
    if (received == 0)
    {
        result.kind = Received::Kind::endOfStream;
        return result;
    }

    result.kind = Received::Kind::record;
    result.size = static_cast<size_t> (received);
    result.truncated = (message.msg_flags & MSG_TRUNC) != 0 || result.size > capacity;
    return result;
}

// Unread data counts as well as a hang-up or a failed poll, so the answer is useful only while
// nothing is expected from the peer.
bool LocalSocket::isSpent() const
{
    if (fd < 0)
        return true;

    pollfd entry { fd, POLLIN | POLLRDHUP, 0 };
    int rc;
    do
        rc = ::poll (&entry, 1, 0);
    while (rc < 0 && errno == EINTR);

    return rc != 0;
}

bool LocalSocket::isHungUp() const
{
    if (fd < 0)
        return true;

    // No events are asked for, since POLLHUP is reported regardless; unread data alone therefore
    // does not count.
    pollfd entry { fd, 0, 0 };
    int rc;
    do
        rc = ::poll (&entry, 1, 0);
    while (rc < 0 && errno == EINTR);

    return rc > 0 && (entry.revents & POLLHUP) != 0;
}

bool LocalSocket::setSendTimeout (int ms)
{
    // 1500 ms becomes 1 s and 500000 microseconds. 0 means waiting without limit.
    const timeval timeout { ms / 1000, (ms % 1000) * 1000 };
    return fd >= 0 && ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout)) == 0;
}

// Leaves the descriptor open: a thread blocked in receiveRecord() gets end of stream, and the
// number can't be reused while that thread still holds it.
void LocalSocket::shutdown() noexcept
{
    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);
}

//==============================================================================
LocalSocketServer::LocalSocketServer (int listenDescriptor, int wakeDescriptor, int folderDescriptor, juce::File socketFile) noexcept
    : listenFd (listenDescriptor), wakeFd (wakeDescriptor), folderFd (folderDescriptor), file (std::move (socketFile))
{
}

LocalSocketServer::~LocalSocketServer()
{
    struct stat info
    {
    };

    // Only our own socket is removed, in the folder it was made in; a file planted there
    // since is left alone.
    const auto name = file.getFileName();

    if (::fstatat (folderFd, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK (info.st_mode) && info.st_uid == ::geteuid())
        ::unlinkat (folderFd, name.toRawUTF8(), 0);

    closeQuietly (listenFd);
    closeQuietly (wakeFd);
    closeQuietly (folderFd);
}

// Failures return null with the reason in error and close what was opened so far; once the socket
// is bound, they also remove its file.
std::unique_ptr<LocalSocketServer> LocalSocketServer::listenAt (const juce::File& socketFile,
                                                                const Options& options,
                                                                juce::String& error)
{
    sockaddr_un address;

    if (! fillAddress (socketFile, address))
    {
        error = "Socket path too long: " + socketFile.getFullPathName();
        return nullptr;
    }

    const auto folder = socketFile.getParentDirectory().getFullPathName();
    const auto name = socketFile.getFileName();

    int dirFd = -1;

    if (options.walkFrom != juce::File())
    {
        SafeFs::Location location;
        auto reached = SafeFs::locate (options.walkFrom, socketFile.getParentDirectory(), nullptr, location, true, options.folderMode);

        if (reached.wasOk())
            reached = SafeFs::ensureFolder (location, options.folderMode, -1, -1);

        if (reached.failed())
        {
            error = "Cannot reach socket folder: " + reached.getErrorMessage();
            return nullptr;
        }

        const auto opened = SafeFs::openFolder (location);
        // The duplicate lasts beyond this block, where opened goes out of scope.
        dirFd = opened.isValid() ? ::fcntl (opened.get(), F_DUPFD_CLOEXEC, 0) : -1;
    }
    else
    {
        if (::mkdir (folder.toRawUTF8(), static_cast<mode_t> (options.folderMode)) != 0 && errno != EEXIST)
        {
            error = "Cannot create socket folder (" + juce::String (errno) + "): " + folder;
            return nullptr;
        }

        // O_NOFOLLOW refuses a symbolic link as the last part of the path. From here on the folder
        // is used through this descriptor.
        dirFd = ::open (folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    if (dirFd < 0)
    {
        error = "Cannot open socket folder (" + juce::String (errno) + "): " + folder;
        return nullptr;
    }

    struct stat dirInfo
    {
    };

    // Tested on the open descriptor, so the folder checked is the one used below. Writing by the
    // group is allowed, by others not, as they could swap the socket.
    if (::fstat (dirFd, &dirInfo) != 0 || ! S_ISDIR (dirInfo.st_mode) || dirInfo.st_uid != ::geteuid()
        || (dirInfo.st_mode & S_IWOTH) != 0)
    {
        error = "Socket folder is not a private folder of this user: " + folder;
        closeQuietly (dirFd);
        return nullptr;
    }

    if (options.groupId >= 0)
    {
        // The mode is set again because mkdir applies the umask and leaves an existing folder as
        // it was.
        if (::fchown (dirFd, static_cast<uid_t> (-1), static_cast<gid_t> (options.groupId)) != 0
            || ::fchmod (dirFd, static_cast<mode_t> (options.folderMode)) != 0)
        {
            error = "Cannot set owner or mode of socket folder (" + juce::String (errno) + "): " + folder;
            closeQuietly (dirFd);
            return nullptr;
        }
    }

    struct stat existing
    {
    };

    // A socket file left by an earlier run would make bind fail with EADDRINUSE. One owned by this
    // user is removed without asking whether a server still listens on it.
    if (::fstatat (dirFd, name.toRawUTF8(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (! S_ISSOCK (existing.st_mode) || existing.st_uid != ::geteuid())
        {
            error = "Something else is in the socket's place: " + socketFile.getFullPathName();
            closeQuietly (dirFd);
            return nullptr;
        }

        ::unlinkat (dirFd, name.toRawUTF8(), 0);
    }

    int listenFd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);

    if (listenFd < 0)
    {
        error = "Cannot create socket (" + juce::String (errno) + ")";
        closeQuietly (dirFd);
        return nullptr;
    }

    // Bound through the open folder, so a name on the way swapped since can't move it.
    sockaddr_un inFolder;

    if (! fillAddress (juce::File ("/proc/self/fd/" + juce::String (dirFd)).getChildFile (name), inFolder))
        inFolder = address;

    // Creates the socket with 0777 & ~0177 = 0600, so only the owner has access until the group
    // and mode are set. The umask belongs to the whole process and is put back right after the
    // bind.
    const auto oldMask = ::umask (0177);
    const int bound = ::bind (listenFd, reinterpret_cast<const sockaddr*> (&inFolder), sizeof (inFolder));
    const int bindError = errno;
    ::umask (oldMask);

    if (bound != 0)
    {
        error = "Cannot bind socket (" + juce::String (bindError) + "): " + socketFile.getFullPathName();
        closeQuietly (listenFd);
        closeQuietly (dirFd);
        return nullptr;
    }

    // The group comes before the mode, so the group bits of socketMode never apply to the group
    // the file was created with.
    const bool ownerOk = options.groupId < 0
                         || ::fchownat (dirFd, name.toRawUTF8(), static_cast<uid_t> (-1), static_cast<gid_t> (options.groupId), AT_SYMLINK_NOFOLLOW) == 0;
    const bool modeOk = ownerOk && ::fchmodat (dirFd, name.toRawUTF8(), static_cast<mode_t> (options.socketMode), 0) == 0;

    if (! modeOk)
    {
        error = "Cannot set owner or mode of socket (" + juce::String (errno) + "): " + socketFile.getFullPathName();
        ::unlinkat (dirFd, name.toRawUTF8(), 0);
        closeQuietly (listenFd);
        closeQuietly (dirFd);
        return nullptr;
    }

    // Clients are refused until this call, so none is queued before the permissions are final.
    if (::listen (listenFd, 16) != 0)
    {
        error = "Cannot listen on socket (" + juce::String (errno) + ")";
        ::unlinkat (dirFd, name.toRawUTF8(), 0);
        closeQuietly (listenFd);
        closeQuietly (dirFd);
        return nullptr;
    }

    int wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (wakeFd < 0)
    {
        error = "Cannot create wake-up descriptor (" + juce::String (errno) + ")";
        ::unlinkat (dirFd, name.toRawUTF8(), 0);
        closeQuietly (listenFd);
        closeQuietly (dirFd);
        return nullptr;
    }

    return std::unique_ptr<LocalSocketServer> (new LocalSocketServer (listenFd, wakeFd, dirFd, socketFile));
}

// Null stands for a timeout, a wake-up and an error alike, so a caller that wants to stop needs
// its own flag. A negative timeout waits without limit.
std::unique_ptr<LocalSocket> LocalSocketServer::accept (int timeoutMs)
{
    pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

    int rc;
    do
        rc = ::poll (fds, 2, timeoutMs);
    while (rc < 0 && errno == EINTR);

    if (rc <= 0)
        return nullptr;

    // A wake-up goes before a waiting client, which stays queued for the next call. The read sets
    // the counter back to 0, so several wake() calls end just one accept().
    if ((fds[1].revents & POLLIN) != 0)
    {
        juce::uint64 value = 0;
        [[maybe_unused]] auto ignored = ::read (wakeFd, &value, sizeof (value));
        return nullptr;
    }

    if ((fds[0].revents & POLLIN) == 0)
        return nullptr;

    int fd;
    do
        fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return nullptr;

    return std::make_unique<LocalSocket> (fd);
}

// The counter keeps the signal, so a wake() that comes before accept() makes the next accept()
// return at once.
void LocalSocketServer::wake() noexcept
{
    const juce::uint64 one = 1;
    [[maybe_unused]] auto ignored = ::write (wakeFd, &one, sizeof (one));
}
} // namespace kestro::platform
