#include "platform/FileLock.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    int openLockFile (const juce::String& path, int mode)
    {
        return ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, (mode_t) mode);
    }

    /** Puts a new lock file of ours in place of path: made under a name of its own, then renamed
        over, so path never names a missing or partly made file. */
    int replaceLockFile (const juce::String& path, int mode)
    {
        const auto fresh = path + ".new" + juce::String (::getpid());
        ::unlink (fresh.toRawUTF8());
        FileDescriptor made (::open (fresh.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode));

        if (! made.isValid() || ::fchmod (made.get(), (mode_t) mode) != 0 || ::rename (fresh.toRawUTF8(), path.toRawUTF8()) != 0)
        {
            const int err = errno;
            ::unlink (fresh.toRawUTF8());
            errno = err;
            return -1;
        }

        return ::dup (made.get());
    }
} // namespace

FileLock::FileLock (const juce::File& lockFile, int timeoutMs, int mode)
{
    const auto path = lockFile.getFullPathName();
    FileDescriptor opened (openLockFile (path, mode));
    const auto fail = [this, &path] (const char* what, int err)
    { error = juce::String (what) + " lock file " + path + ": " + juce::String (strerror (err)); };

    if (! opened.isValid())
    {
        fail ("Cannot open", errno);
        return;
    }

    struct stat info = {};

    if (::fstat (opened.get(), &info) != 0)
    {
        fail ("Cannot inspect", errno);
        return;
    }

    if (! S_ISREG (info.st_mode))
    {
        fail ("Not a regular", EINVAL);
        return;
    }

    const auto fileMode = (int) (info.st_mode & 07777);

    if (info.st_uid == ::geteuid())
    {
        // The creator's umask would otherwise narrow the mode the other users rely on.
        if (fileMode != mode)
            ::fchmod (opened.get(), (mode_t) mode);
    }
    else if ((fileMode & ~mode & 0007) != 0)
    {
        // Others may open this one, and flock needs no more than an open descriptor.
        opened = FileDescriptor (replaceLockFile (path, mode));

        if (! opened.isValid())
        {
            fail ("Cannot replace", errno);
            return;
        }
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (::flock (opened.get(), timeoutMs < 0 ? LOCK_EX : (LOCK_EX | LOCK_NB)) == 0)
        {
            fd = std::move (opened);
            return;
        }

        const int err = errno;

        if (err == EINTR)
            continue;

        if (err != EWOULDBLOCK || (timeoutMs >= 0 && juce::Time::getMillisecondCounterHiRes() >= deadline))
        {
            error = "Lock not held on " + path + ": " + juce::String (strerror (err));
            busy = err == EWOULDBLOCK;
            return;
        }

        juce::Thread::sleep (5);
    }
}

// Closing the only descriptor releases the flock.
FileLock::~FileLock() = default;
} // namespace kestro::platform
