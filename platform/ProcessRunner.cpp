#include "platform/ProcessRunner.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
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

    constexpr int parentGoneSignal = SIGUSR1;
    constexpr int groupEndPolls = 400; // 5 ms each

    /** In the installer's own process, between fork and exec: only async-signal-safe calls. */
    [[noreturn]] void becomeProgram (const char* path, char* const* args, char* const* environment, const char* folder, int outputDescriptor, int errorPipe)
    {
        sigset_t none;
        sigemptyset (&none);

        for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, parentGoneSignal })
            ::signal (s, SIG_DFL);

        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        const int nullInput = ::open ("/dev/null", O_RDONLY);
        const int nullOutput = ::open ("/dev/null", O_WRONLY);
        const int output = outputDescriptor >= 0 ? outputDescriptor : nullOutput;

        int error = 0;

        if (nullInput < 0 || nullOutput < 0 || ::dup2 (nullInput, 0) < 0 || ::dup2 (output, 1) < 0 || ::dup2 (output, 2) < 0)
            error = errno;
        else if (folder[0] != 0 && ::chdir (folder) != 0)
            error = errno;

        if (error == 0)
        {
            // The guard closed everything else; the error pipe goes at the exec.
            for (int fd : { nullInput, nullOutput, outputDescriptor })
                if (fd > 2 && fd != errorPipe)
                    ::close (fd);

            ::fcntl (errorPipe, F_SETFD, FD_CLOEXEC);
            ::execve (path, args, environment);
            error = errno;
        }

        [[maybe_unused]] const auto written = ::write (errorPipe, &error, sizeof (error));
        ::_exit (127);
    }

    /** The guard, forked from the caller: leads the group, starts the program in it and
            waits; when the caller goes first, the whole group is killed. */
    [[noreturn]] void guardProgram (int callerPid, const char* path, char* const* args, char* const* environment, const char* folder, int outputDescriptor, int errorPipe)
    {
        // Other guards forked meanwhile must not hold this one's error pipe, nor it theirs.
        closeDescriptorsFrom (3, errorPipe, outputDescriptor);

        // Blocked before the parent check, so a death in between is seen by sigwaitinfo.
        sigset_t watched;
        sigemptyset (&watched);

        for (int s : { SIGCHLD, parentGoneSignal, SIGTERM, SIGINT, SIGHUP, SIGPIPE })
            sigaddset (&watched, s);

        ::sigprocmask (SIG_SETMASK, &watched, nullptr);

        for (int s : { SIGCHLD, parentGoneSignal })
            ::signal (s, SIG_DFL);

        ::setpgid (0, 0);
        ::prctl (PR_SET_PDEATHSIG, parentGoneSignal);

        if (::getppid() != callerPid)
            ::_exit (1);

        const pid_t program = ::fork();

        if (program < 0)
        {
            const int error = errno;
            [[maybe_unused]] const auto written = ::write (errorPipe, &error, sizeof (error));
            ::_exit (127);
        }

        if (program == 0)
            becomeProgram (path, args, environment, folder, outputDescriptor, errorPipe);

        ::close (errorPipe);

        // A stop request (SIGTERM to the group) is the program's to answer; the guard stays
        // the group's leader until the program has gone, so the stop's SIGKILL still reaches
        // the whole group.
        for (;;)
        {
            siginfo_t info {};

            if (::sigwaitinfo (&watched, &info) < 0)
                continue;

            if (info.si_signo == parentGoneSignal)
                ::kill (0, SIGKILL);

            if (info.si_signo != SIGCHLD)
                continue;

            int status = 0;

            if (::waitpid (program, &status, WNOHANG) == program)
                ::_exit (WIFEXITED (status) ? WEXITSTATUS (status) : 1);
        }
    }
} // namespace

struct ProcessRunner::Impl
{
    std::mutex lock; // guards signalling against reaping, so a reused pgid is never hit
    FileDescriptor pidFd;
    bool terminateRequested = false;
    bool stopping = false; // asked to end: what outlives the leader is killed with it
    bool guarded = false;
    Clock::time_point killAt;
};

ProcessRunner::ProcessRunner()
    : impl (std::make_unique<Impl>())
{
}

ProcessRunner::~ProcessRunner()
{
    if (pid > 0 && ! reaped.load())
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

    if (launch.endsWithCaller)
        return startGuarded (path.c_str(), args.data(), launch.replaceEnvironment ? environmentLines.data() : environ, folder.c_str(), launch.outputDescriptor);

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

int ProcessRunner::startGuarded (const char* path, char* const* args, char* const* environment, const char* folder, int outputDescriptor)
{
    int errorPipe[2];

    if (::pipe2 (errorPipe, O_CLOEXEC) != 0)
        return errno;

    const int callerPid = ::getpid();
    const pid_t guard = ::fork();

    if (guard < 0)
    {
        const int error = errno;
        ::close (errorPipe[0]);
        ::close (errorPipe[1]);
        return error;
    }

    if (guard == 0)
    {
        ::close (errorPipe[0]);
        guardProgram (callerPid, path, args, environment, folder, outputDescriptor, errorPipe[1]);
    }

    // Also here, so the group exists before anyone signals it.
    ::setpgid (guard, guard);
    ::close (errorPipe[1]);

    pid = guard;
    impl->guarded = true;
    impl->pidFd = FileDescriptor (openPidFd (guard));

    // Closed unread when the program's exec went through; otherwise it says why not.
    int error = 0;
    const FileDescriptor reader (errorPipe[0]);

    if (readUpTo (reader.get(), &error, sizeof (error)) == sizeof (error) && error != 0)
    {
        reapIfExited (true);
        pid = -1;
        reaped = false;
        impl->pidFd = {};
        return error;
    }

    return 0;
}

bool ProcessRunner::reapIfExited (bool block)
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (reaped.load())
        return true;

    siginfo_t info {};
    int rc;

    // Looked at without reaping: the leader's zombie keeps the group id reserved, so what a
    // stop leaves of the group (a child that ignores SIGTERM) can still be killed below.
    do
        rc = ::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    while (rc < 0 && errno == EINTR);

    if (rc < 0)
    {
        exitCode = 1; // a failed wait counts as an end with code 1
        reaped = true;
        return true;
    }

    if (info.si_pid == 0)
        return false;

    if (impl->stopping)
        ::kill (-pid, SIGKILL);

    siginfo_t reapedInfo {};
    do
        rc = ::waitid (P_PID, static_cast<id_t> (pid), &reapedInfo, WEXITED);
    while (rc < 0 && errno == EINTR);

    exitCode = info.si_code == CLD_EXITED ? info.si_status : 1;
    reaped = true;

    // A guard killed with its group goes before the program it guarded is gone; the
    // group's id stays taken while any member lives, so probing it hits nobody else.
    if (impl->guarded && info.si_code != CLD_EXITED)
        for (int i = 0; i < groupEndPolls && ::kill (-pid, 0) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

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

        impl->stopping = true;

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

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->stopping = true;
    }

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
