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
FileLock::FileLock (const juce::File& lockFile, int timeoutMs, int mode)
{
    const auto path = lockFile.getFullPathName();

    // flock needs no write access, so a lock file another user created serves everyone who can read it.
    FileDescriptor opened (::open (path.toRawUTF8(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode));

    if (! opened.isValid())
    {
        error = "Cannot open lock file " + path + ": " + juce::String (strerror (errno));
        return;
    }

    // The creator's umask would otherwise narrow the mode the other users rely on.
    struct stat info = {};

    if (::fstat (opened.get(), &info) == 0 && info.st_uid == ::geteuid() && (int) (info.st_mode & 07777) != mode)
        ::fchmod (opened.get(), (mode_t) mode);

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
            return;
        }

        juce::Thread::sleep (5);
    }
}

// Closing the only descriptor releases the flock.
FileLock::~FileLock() = default;
} // namespace kestro::platform
