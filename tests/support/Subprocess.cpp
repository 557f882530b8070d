/*
 * Starts a program with posix_spawn in a process group of its own and follows it until it is
 * reaped. An object runs one program: start fills in the shared Impl, and the other methods learn
 * of the end through reapIfEnded, which stores the wait status. An exit code is therefore
 * available only after isRunning, waitForExit or terminate has noticed the end. terminate signals
 * the whole group, and the destructor uses it on a child that still runs. run wraps these steps
 * for a single command, with its output in a temporary file.
 */
#include "support/Subprocess.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestro::test
{
struct Subprocess::Impl
{
    // Keeps its value after the child has ended, which is why start refuses a second use.
    pid_t pid = -1;
    int pidfd = -1;
    int stdinFd = -1;
    bool ended = false;
    int status = 0;
    juce::File output;

    void reapIfEnded (bool block)
    {
        // A child can be reaped only once. After that its number may be given to another process,
        // so no further waitpid is made.
        if (pid <= 0 || ended)
            return;

        int st = 0;
        // With WNOHANG the result is 0 while the child runs, and nothing changes.
        const auto r = ::waitpid (pid, &st, block ? 0 : WNOHANG);

        if (r == pid)
        {
            ended = true;
            status = st;
        }
    }

    void closeFds()
    {
        if (pidfd >= 0)
            ::close (pidfd);
        if (stdinFd >= 0)
            ::close (stdinFd);
        pidfd = stdinFd = -1;
    }
};

Subprocess::Subprocess() : impl (std::make_unique<Impl>()) {}

Subprocess::~Subprocess()
{
    if (isRunning())
        terminate (2000);
    impl->closeFds();
}

juce::Result Subprocess::start (const Options& options)
{
    if (impl->pid > 0)
        return juce::Result::fail ("Already started");

    // posix_spawn does not search PATH. The first argument serves both as the program and as the
    // child's argv[0].
    if (options.arguments.isEmpty() || ! juce::File::isAbsolutePath (options.arguments[0]))
        return juce::Result::fail ("The program path must be absolute");

    // Everything is built before spawning.
    std::vector<std::string> argStrings, envStrings;
    for (auto& a : options.arguments)
        argStrings.push_back (a.toStdString());

    // Inherited entries that are to be set or removed are left out, then the set ones are
    // appended, so with FOO=1 inherited and FOO=2 set the child gets only FOO=2. A name both set
    // and removed ends up set.
    const auto& setKeys = options.environmentSet.getAllKeys();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const auto entry = juce::String::fromUTF8 (*e);
        const auto key = entry.upToFirstOccurrenceOf ("=", false, false);
        if (! setKeys.contains (key) && ! options.environmentRemoved.contains (key))
            envStrings.push_back (*e);
    }
    for (auto& key : setKeys)
        envStrings.push_back ((key + "=" + options.environmentSet[key]).toStdString());

    // These arrays point into the strings above, which must not be added to from here on: growth
    // could move their characters. A null pointer ends each array.
    std::vector<char*> argv, envp;
    for (auto& s : argStrings)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    int stdinPipe[2] = { -1, -1 };
    // Without O_CLOEXEC the child would inherit the write end of its own input and see no end of
    // file after closeStdin. The copy made on descriptor 0 does not carry the flag.
    if (options.stdinPipe && ::pipe2 (stdinPipe, O_CLOEXEC) != 0)
        return juce::Result::fail ("pipe failed: " + juce::String (strerror (errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (options.stdinPipe)
        posix_spawn_file_actions_adddup2 (&actions, stdinPipe[0], 0);
    else
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    const auto outPath = options.outputFile.getFullPathName().toStdString();
    // O_APPEND keeps what the file already holds and writes at its end.
    if (options.outputFile != juce::File())
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    else
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they are added, so descriptor 1 has to be set up before it is
    // copied to 2.
    if (options.errorsToOutput)
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    // Ignored signals stay ignored across exec, and a blocked mask is inherited too. Both are
    // reset so that the SIGTERM sent by terminate takes its usual effect on the child.
    for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    // Group 0 means a new group whose id is the child's pid; signalGroup relies on this when it
    // signals -pid.
    posix_spawnattr_setpgroup (&attr, 0);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // The error is the return value, not errno.
    const int err = ::posix_spawn (&pid, argv[0], &actions, &attr, argv.data(), envp.data());

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);

    // Only the child should hold the read end; if it stayed open here, writing after the child's
    // end would not fail.
    if (options.stdinPipe)
        ::close (stdinPipe[0]);

    if (err != 0)
    {
        if (options.stdinPipe)
            ::close (stdinPipe[1]);
        return juce::Result::fail ("Failed to start " + options.arguments[0] + ": " + juce::String (strerror (err)));
    }

    impl->pid = pid;
    impl->stdinFd = options.stdinPipe ? stdinPipe[1] : -1;
    // May be -1 where the kernel lacks the call; waitForExit then falls back to short sleeps.
    impl->pidfd = (int) ::syscall (SYS_pidfd_open, pid, 0);
    impl->output = options.outputFile;
    return juce::Result::ok();
}

bool Subprocess::isRunning() const
{
    impl->reapIfEnded (false);
    return impl->pid > 0 && ! impl->ended;
}

int Subprocess::getPid() const { return (int) impl->pid; }

bool Subprocess::waitForExit (int timeoutMs)
{
    // A child that was not started counts as ended.
    if (impl->pid <= 0)
        return true;

    if (timeoutMs < 0)
    {
        impl->reapIfEnded (true);
        return impl->ended;
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        impl->reapIfEnded (false);
        if (impl->ended)
            return true;

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return false;

        if (impl->pidfd >= 0)
        {
            // The descriptor becomes readable when the child ends. The added 1 rounds up: with 0.4
            // ms left the timeout is 1, not 0, which would make the loop spin.
            pollfd p { impl->pidfd, POLLIN, 0 };
            ::poll (&p, 1, (int) juce::jmin (left, 100.0) + 1);
        }
        else
        {
            juce::Thread::sleep (5);
        }
    }
}

int Subprocess::getExitCode() const
{
    if (! impl->ended)
        return -1;
    if (WIFEXITED (impl->status))
        return WEXITSTATUS (impl->status);
    // Follows the shell's convention: a child killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED (impl->status))
        return 128 + WTERMSIG (impl->status);
    return -1;
}

// Tells a killed child from one that itself exited with a code such as 137, which getExitCode
// reports alike.
bool Subprocess::wasKilledBySignal() const { return impl->ended && WIFSIGNALED (impl->status); }

bool Subprocess::writeToStdin (const juce::String& text)
{
    return impl->stdinFd >= 0 && platform::writeAll (impl->stdinFd, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void Subprocess::closeStdin()
{
    // Closing gives the child end of file once it has read what was written. The -1 keeps closeFds
    // from closing a number that may have been reused.
    if (impl->stdinFd >= 0)
        ::close (impl->stdinFd);
    impl->stdinFd = -1;
}

void Subprocess::signalGroup (int signalNumber)
{
    // A reaped leader's pgid may be reused; only signal while the child is unreaped.
    if (impl->pid > 0 && isRunning())
        ::kill (-impl->pid, signalNumber);
}

void Subprocess::terminate (int graceMs)
{
    if (! isRunning())
        return;

    signalGroup (SIGTERM);

    if (! waitForExit (graceMs))
    {
        // SIGKILL cannot be caught or ignored, so the wait that follows has no time limit, and the
        // child has been reaped when it returns.
        signalGroup (SIGKILL);
        waitForExit (-1);
    }
}

juce::String Subprocess::readOutput() const
{
    return impl->output != juce::File() ? impl->output.loadFileAsString() : juce::String();
}

Subprocess::Run Subprocess::run (const juce::StringArray& arguments, int timeoutMs, bool errorsToOutput)
{
    const auto out = juce::File::createTempFile (".program-output");
    Subprocess child;
    Options options;
    options.arguments = arguments;
    options.outputFile = out;
    options.errorsToOutput = errorsToOutput;
    Run result;

    if (child.start (options).wasOk())
    {
        // Stays false after a timeout although terminate then reaps the child, so a command that
        // ran too long and died of SIGTERM shows ended false with exit code 143.
        result.ended = child.waitForExit (timeoutMs);

        if (! result.ended)
            child.terminate (500);

        result.exitCode = child.getExitCode();
    }

    // Read after the child's end, so that what it wrote up to then is included, even when it was
    // stopped for running too long.
    result.output = out.loadFileAsString();
    out.deleteFile();
    return result;
}
} // namespace kestro::test
