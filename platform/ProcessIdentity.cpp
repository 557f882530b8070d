#include "platform/ProcessIdentity.h"

#include "platform/FileDescriptor.h"
#include "platform/KernelFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    /** The "Name:" and effective "Uid:" of a process's status; the name as the kernel escapes it. */
    struct ProcessStatus
    {
        std::string name;
        int userId = -1;
    };

    ProcessStatus statusOf (const std::string& path)
    {
        ProcessStatus status;
        const auto text = KernelFile::read (path);

        for (size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find ('\n', start), text.size());
            const auto line = text.substr (start, end - start);
            start = end + 1;

            if (line.rfind ("Name:", 0) == 0)
                status.name = line.substr (std::min (line.find_first_not_of (" \t", 5), line.size()));

            // Real, effective, saved and file-system uids.
            if (line.rfind ("Uid:", 0) == 0)
                if (const auto uids = juce::StringArray::fromTokens (juce::String::fromUTF8 (line.c_str() + 4), " \t", {}); uids.size() >= 2)
                    status.userId = uids[1].getIntValue();
        }

        return status;
    }
} // namespace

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

int ProcessIdentity::ownPid()
{
    return (int) ::getpid();
}

juce::int64 ProcessIdentity::ownStartTime()
{
    // A program is marked by it many times over; its start time never changes.
    static const auto pid = ownPid();
    static const auto startTime = startTimeOf (pid);
    return pid == ownPid() ? startTime : startTimeOf (ownPid());
}

bool ProcessIdentity::isProgramLikeThis (int pid, juce::int64 startTime, int userId)
{
    if (pid <= 0 || startTime < 0 || startTimeOf (pid) != startTime)
        return false;

    static const auto ownName = statusOf ("/proc/self/status").name;
    const auto status = statusOf ("/proc/" + std::to_string (pid) + "/status");

    // Read after the status: the pid still names the process whose status was read.
    return ! ownName.empty() && status.name == ownName && status.userId == userId && startTimeOf (pid) == startTime;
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
