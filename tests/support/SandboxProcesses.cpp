/*
 * Scans /proc for processes tied to a sandbox folder and ends them in stages. Nothing is kept
 * between calls: find takes a new snapshot each time, and stop searches again before each round of
 * signals, so a process started in the meantime is met by the later round. belongsTo decides
 * membership when a process is listed and again just before it is signalled. The root is compared
 * as text, so it has to be spelled as it is in the environment and in the exe links.
 */
#include "support/SandboxProcesses.h"

#include "platform/KernelFile.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace kestro::test
{
namespace
{
    // A process whose stat yields no fields counts as gone. find asks this after belongsTo, so a
    // process that ends between the two checks is left out.
    bool isZombieOrGone (int pid)
    {
        const auto fields = platform::KernelFile::processStatFields (pid);
        return fields.empty() || fields[0] == "Z" || fields[0] == "X";
    }

    bool belongsTo (int pid, const std::string& root)
    {
        const auto proc = "/proc/" + std::to_string (pid);
        const auto wanted = "KESTRO_SANDBOX=" + root;
        const auto environment = platform::KernelFile::read (proc + "/environ");

        // Entries are separated by NUL and compared whole, so the root /tmp/a does not match a
        // process whose sandbox is /tmp/ab.
        for (size_t start = 0; start < environment.size();)
        {
            const auto end = environment.find ('\0', start);
            const auto entry = environment.substr (start, end == std::string::npos ? std::string::npos : end - start);

            if (entry == wanted)
                return true;

            if (end == std::string::npos)
                break;

            start = end + 1;
        }

        // readlink adds no terminator, so the string is built from the returned length. The slash
        // after the root keeps /tmp/ab/tool out of the sandbox /tmp/a.
        char target[4096];
        const auto n = ::readlink ((proc + "/exe").c_str(), target, sizeof (target) - 1);
        return n > 0 && std::string (target, (size_t) n).rfind (root + "/", 0) == 0;
    }

    std::string commandLineOf (int pid)
    {
        auto text = platform::KernelFile::read ("/proc/" + std::to_string (pid) + "/cmdline");

        for (auto& c : text)
            if (c == '\0')
                c = ' ';

        while (! text.empty() && text.back() == ' ')
            text.pop_back();

        return text;
    }

    /** Signals the process only while it is still the one found: through a descriptor of
        its own, taken and checked before the signal. */
    void signal (const SandboxProcesses::Process& process, const std::string& root, int signalNumber)
    {
        // The descriptor stays bound to one process even if its number is reused. It is opened
        // before belongsTo runs: in the other order, the number could pass to a stranger between
        // check and signal.
        const int pidfd = (int) ::syscall (SYS_pidfd_open, process.pid, 0);

        if (pidfd < 0)
            return;

        if (belongsTo (process.pid, root))
            ::syscall (SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0);

        ::close (pidfd);
    }

    bool waitUntilGone (const std::string& root, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);

        for (;;)
        {
            // The search comes before the deadline test, so even a wait of 0 ms looks once.
            if (SandboxProcesses::find (root).empty())
                return true;

            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
} // namespace

std::vector<SandboxProcesses::Process> SandboxProcesses::find (const std::string& sandboxRoot)
{
    std::vector<Process> found;

    // With an empty root, the prefix tested in belongsTo would be "/", which any absolute program
    // path starts with.
    if (sandboxRoot.empty() || sandboxRoot == "/")
        return found;

    DIR* proc = ::opendir ("/proc");

    if (proc == nullptr)
        return found;

    const int self = (int) ::getpid();

    while (const auto* entry = ::readdir (proc))
    {
        char* end = nullptr;
        const auto pid = std::strtol (entry->d_name, &end, 10);

        // Only names that are numbers to their last character are processes; entries such as
        // "self" are skipped.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;

        if (belongsTo ((int) pid, sandboxRoot) && ! isZombieOrGone ((int) pid))
            found.push_back ({ (int) pid, commandLineOf ((int) pid) });
    }

    ::closedir (proc);
    return found;
}

std::vector<SandboxProcesses::Process> SandboxProcesses::stop (const std::string& sandboxRoot, int graceMs)
{
    if (waitUntilGone (sandboxRoot, graceMs))
        return {};

    // Taken before the first signal, because those that end on SIGTERM could not be found
    // afterwards.
    const auto signalled = find (sandboxRoot);

    for (const auto& process : signalled)
        signal (process, sandboxRoot, SIGTERM);

    if (! waitUntilGone (sandboxRoot, graceMs))
    {
        for (const auto& process : find (sandboxRoot))
            signal (process, sandboxRoot, SIGKILL);

        waitUntilGone (sandboxRoot, graceMs);
    }

    return signalled;
}

std::string SandboxProcesses::describe (const std::vector<Process>& processes)
{
    std::string text;

    for (const auto& process : processes)
        text += std::to_string (process.pid) + ": " + process.commandLine + "\n";

    return text;
}
} // namespace kestro::test
