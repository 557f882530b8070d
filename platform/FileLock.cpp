#include "platform/FileLock.h"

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
    const int newFd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode);

    if (newFd < 0)
    {
        error = "Cannot open lock file " + path + ": " + juce::String (strerror (errno));
        return;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (::flock (newFd, timeoutMs < 0 ? LOCK_EX : (LOCK_EX | LOCK_NB)) == 0)
        {
            fd = newFd;
            return;
        }

        const int err = errno;

        if (err == EINTR)
            continue;

        if (err != EWOULDBLOCK || (timeoutMs >= 0 && juce::Time::getMillisecondCounterHiRes() >= deadline))
        {
            error = "Lock not held on " + path + ": " + juce::String (strerror (err));
            ::close (newFd);
            return;
        }

        juce::Thread::sleep (5);
    }
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd); // closing the only descriptor releases the flock
}
} // namespace kestro::platform
