#include "platform/ProcessIdentity.h"

#include "platform/FileDescriptor.h"
#include "platform/KernelFile.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::platform
{
juce::int64 ProcessIdentity::startTimeOf (int pid)
{
    if (pid <= 0)
        return -1;

    const auto fields = KernelFile::processStatFields (pid);

    if (fields.size() < 20)
        return -1;

    const auto& state = fields[0];

    if (state == "Z" || state == "X" || state == "x")
        return -1;

    return juce::String (fields[19]).getLargeIntValue();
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
