#include "platform/ForkedChild.h"

#include "platform/FileDescriptor.h"
#include "platform/KernelFile.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    long parentOf (int pid)
    {
        const auto fields = KernelFile::processStatFields (pid);
        return fields.size() > 1 ? std::strtol (fields[1].c_str(), nullptr, 10) : -1;
    }
} // namespace

int ForkedChild::newestOfThisThread()
{
    const auto children = KernelFile::read ("/proc/thread-self/children");
    const auto end = children.find_last_not_of (' ');

    if (end == std::string::npos)
        return 0;

    const auto start = children.find_last_of (' ', end);
    return std::atoi (children.c_str() + (start == std::string::npos ? 0 : start + 1));
}

bool ForkedChild::isStillThisProgram (int pid)
{
    if (pid <= 0 || parentOf (pid) != (long) ::getpid())
        return false;

    // A fork shares the program's image, command line included, until it starts another.
    const auto ours = KernelFile::read ("/proc/self/cmdline");
    return ! ours.empty() && KernelFile::read ("/proc/" + std::to_string (pid) + "/cmdline") == ours;
}

bool ForkedChild::endIfItNeverStartedItsProgram (int pid)
{
    if (pid <= 0)
        return false;

    // Held before the checks, so the signal reaches the process checked even if the pid is reused.
    const FileDescriptor process ((int) ::syscall (SYS_pidfd_open, pid, 0));

    if (! process.isValid() || ! isStillThisProgram (pid))
        return false;

    return ::syscall (SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0;
}
} // namespace kestro::platform
