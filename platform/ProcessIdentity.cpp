#include "platform/ProcessIdentity.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::platform
{
juce::int64 ProcessIdentity::startTimeOf (int pid)
{
    if (pid <= 0)
        return -1;

    // /proc files report a size of 0, so read them until the end.
    char buffer[1024] = {};
    const auto path = "/proc/" + juce::String (pid) + "/stat";
    const FileDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC));

    if (! fd.isValid())
        return -1;

    const auto length = readUpTo (fd.get(), buffer, sizeof (buffer) - 1);
    const auto stat = juce::String::fromUTF8 (buffer, (int) length);

    // The command name in field 2 may hold blanks and parentheses: parse after the last ')'.
    const int close = stat.lastIndexOfChar (')');

    if (close < 0)
        return -1;

    auto fields = juce::StringArray::fromTokens (stat.substring (close + 1), " ", {});
    fields.removeEmptyStrings();

    // fields[0] is field 3 (state); the start time is field 22.
    if (fields.size() < 20)
        return -1;

    const auto state = fields[0];

    if (state == "Z" || state == "X" || state == "x")
        return -1;

    return fields[19].getLargeIntValue();
}

int ProcessIdentity::signal (int pid, juce::int64 startTime, int signalNumber)
{
    // Signal through a pidfd taken before re-checking the start time, so a pid that was
    // reused in between is never signalled.
    const FileDescriptor pidfd ((int) syscall (SYS_pidfd_open, pid, 0));

    if (! pidfd.isValid())
        return errno;

    if (startTimeOf (pid) != startTime)
        return ESRCH;

    if (syscall (SYS_pidfd_send_signal, pidfd.get(), signalNumber, nullptr, 0) != 0)
        return errno;

    return 0;
}
} // namespace kestro::platform
