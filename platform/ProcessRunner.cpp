#include "platform/ProcessRunner.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestro::platform
{
namespace
{
    int openPidFd (int pid)
    {
        return static_cast<int> (::syscall (SYS_pidfd_open, pid, 0));
    }

    using Clock = std::chrono::steady_clock;
} // namespace

struct ProcessRunner::Impl
{
    std::mutex lock; // guards signalling against reaping, so a reused pgid is never hit
    FileDescriptor pidFd;
    bool terminateRequested = false;
    Clock::time_point killAt;
};

ProcessRunner::ProcessRunner()
    : impl (std::make_unique<Impl>())
{
}

ProcessRunner::~ProcessRunner()
{
    if (pid > 0 && ! reaped.load() && ! released)
        terminateAndReap();
}

int ProcessRunner::start (const juce::File& executable, const juce::StringArray& argv, const Launch& launch)
{
    if (pid > 0)
        return EBUSY;

    const auto path = executable.getFullPathName().toStdString();

    if (! juce::File::isAbsolutePath (executable.getFullPathName()))
        return ENOENT;

    std::vector<std::string> storage;
    for (auto& a : argv)
        storage.push_back (a.toStdString());

    if (storage.empty())
        storage.push_back (path);

    std::vector<char*> args;
    for (auto& s : storage)
        args.push_back (s.data());
    args.push_back (nullptr);

    std::vector<std::string> environmentStorage;
    for (auto& line : launch.environment)
        environmentStorage.push_back (line.toStdString());

    std::vector<char*> environmentLines;
    for (auto& line : environmentStorage)
        environmentLines.push_back (line.data());
    environmentLines.push_back (nullptr);

    const auto folder = launch.workingFolder.getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int stream : { 1, 2 })
    {
        if (launch.outputDescriptor >= 0)
            posix_spawn_file_actions_adddup2 (&actions, launch.outputDescriptor, stream);
        else
            posix_spawn_file_actions_addopen (&actions, stream, "/dev/null", O_WRONLY, 0);
    }

    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    if (! folder.empty())
        posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());

    sigset_t empty, defaults;
    sigemptyset (&empty);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD })
        sigaddset (&defaults, s);

    posix_spawnattr_setsigmask (&attributes, &empty);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t child = -1;
    const int rc = ::posix_spawn (&child, path.c_str(), &actions, &attributes, args.data(), launch.replaceEnvironment ? environmentLines.data() : environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (rc != 0)
        return rc;

    pid = child;
    impl->pidFd = FileDescriptor (openPidFd (child));
    return 0;
}

bool ProcessRunner::reapIfExited (bool block)
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (reaped.load())
        return true;

    siginfo_t info {};
    int rc;
    do
        rc = ::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | (block ? 0 : WNOHANG));
    while (rc < 0 && errno == EINTR);

    if (rc < 0)
    {
        exitCode = 1; // a failed wait counts as an end with code 1
        reaped = true;
        return true;
    }

    if (info.si_pid == 0)
        return false;

    exitCode = info.si_code == CLD_EXITED ? info.si_status : 1;
    reaped = true;
    return true;
}

void ProcessRunner::signalGroup (int signalNumber)
{
    std::lock_guard<std::mutex> guard (impl->lock);

    // Only while the leader is unreaped: its zombie keeps the group id reserved.
    if (pid > 0 && ! reaped.load())
        ::kill (-pid, signalNumber);
}

void ProcessRunner::requestTerminate()
{
    {
        std::lock_guard<std::mutex> guard (impl->lock);

        if (! impl->terminateRequested)
        {
            impl->terminateRequested = true;
            impl->killAt = Clock::now() + std::chrono::milliseconds (killGraceMs);
        }
    }

    signalGroup (SIGTERM);
}

ProcessRunner::WaitResult ProcessRunner::waitForExit (juce::uint32 timeoutMs, const std::atomic<bool>* abandon)
{
    if (pid <= 0)
        return WaitResult::exited;

    const bool forever = timeoutMs == 0xffffffffu;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (reapIfExited (false))
            return WaitResult::exited;

        const auto now = Clock::now();

        {
            std::unique_lock<std::mutex> guard (impl->lock);

            if (impl->terminateRequested && now >= impl->killAt)
            {
                impl->killAt = now + std::chrono::hours (24);
                guard.unlock();
                signalGroup (SIGKILL);
                continue;
            }
        }

        if (! forever && now >= deadline)
            return WaitResult::timedOut;

        if (abandon != nullptr && abandon->load())
            return WaitResult::interrupted;

        auto sliceMs = std::chrono::milliseconds (100);

        if (! forever)
            sliceMs = std::min (sliceMs, std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now) + std::chrono::milliseconds (1));

        if (impl->pidFd.isValid())
        {
            pollfd fd { impl->pidFd.get(), POLLIN, 0 };
            ::poll (&fd, 1, static_cast<int> (sliceMs.count()));
        }
        else
        {
            std::this_thread::sleep_for (std::min (sliceMs, std::chrono::milliseconds (10)));
        }
    }
}

void ProcessRunner::terminateAndReap (int graceMs)
{
    if (pid <= 0 || reaped.load())
        return;

    signalGroup (SIGTERM);
    const auto killAt = Clock::now() + std::chrono::milliseconds (graceMs);

    while (! reapIfExited (false))
    {
        if (Clock::now() >= killAt)
        {
            signalGroup (SIGKILL);
            reapIfExited (true);
            break;
        }

        if (impl->pidFd.isValid())
        {
            pollfd fd { impl->pidFd.get(), POLLIN, 0 };
            ::poll (&fd, 1, 50);
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
}
} // namespace kestro::platform
