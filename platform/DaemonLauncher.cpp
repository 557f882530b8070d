/*
 * Starts a program through two forks: the intermediate child opens a new session, forks the daemon
 * and exits, so the caller can reap it at once. One close-on-exec pipe carries both reports back:
 * the intermediate writes the daemon's pid, and the daemon writes an errno when it can't run the
 * program. The caller blocks until the pipe is closed, then turns what it read into an Outcome.
 */
#include "platform/DaemonLauncher.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestro::platform
{
namespace
{
    juce::String systemFailure (const char* what, int error)
    {
        return juce::String (what) + " failed: " + juce::String (strerror (error)) + " (" + juce::String (error) + ")";
    }

    std::vector<std::string> toStrings (const juce::StringArray& lines)
    {
        std::vector<std::string> storage;

        for (const auto& line : lines)
            storage.push_back (line.toStdString());

        return storage;
    }

    // The pointers lead into the strings' own buffers, so the storage must outlive them unchanged.
    // Two strings give three pointers, the last one null as execve requires.
    std::vector<char*> toPointers (std::vector<std::string>& storage)
    {
        std::vector<char*> pointers;

        for (auto& s : storage)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

DaemonLauncher::Outcome DaemonLauncher::launch (const juce::StringArray& arguments, const juce::StringArray& environment)
{
    Outcome outcome;

    // Everything the children need is built here: nothing may allocate after fork
    // in a process with other threads.
    auto argStorage = toStrings (arguments);
    auto envStorage = toStrings (environment);
    auto argv = toPointers (argStorage);
    auto envp = toPointers (envStorage);

    if (argStorage.empty())
    {
        outcome.execError = ENOENT;
        return outcome;
    }

    int fds[2];

    if (pipe2 (fds, O_CLOEXEC) != 0)
    {
        outcome.failure = systemFailure ("pipe2", errno);
        return outcome;
    }

    FileDescriptor readEnd (fds[0]), writeEnd (fds[1]);
    const auto intermediate = fork();

    if (intermediate < 0)
    {
        outcome.failure = systemFailure ("fork", errno);
        return outcome;
    }

    if (intermediate == 0)
    {
        // Intermediate child: a new session, then the daemon itself.
        readEnd.close();
        // A freshly forked child leads no process group, so setsid can succeed. The daemon forked
        // next isn't the session leader and can't pick up a controlling terminal.
        setsid();

        const pid_t daemon = fork();

        if (daemon != 0)
        {
            const juce::int64 value = daemon;
            writeAll (writeEnd.get(), &value, sizeof (value));
            // _exit skips the exit handlers and stdio buffers copied from the caller.
            _exit (daemon > 0 ? 0 : 1);
        }

        // Blocked and ignored signals both survive execve, so they are reset here.
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                ::signal (sig, SIG_DFL);

        closeDescriptorsFrom (3, writeEnd.get());

        const int devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            dup2 (devNull, 0);
            dup2 (devNull, 1);
            dup2 (devNull, 2);

            // With a standard stream closed in the caller, open may return 0 to 2; closing that
            // would undo the dup2.
            if (devNull > 2)
                ::close (devNull);
        }

        if (chdir ("/") == 0)
        {
            umask (022);
            execve (argv[0], argv.data(), envp.data());
        }

        const int error = errno;
        writeAll (writeEnd.get(), &error, sizeof (error));
        _exit (127);
    }

    // While the caller holds a write end, the reads below could never see the end of the pipe.
    writeEnd.close();

    int status = 0;
    while (waitpid (intermediate, &status, 0) < 0 && errno == EINTR)
    {
    }

    // The exec's descriptor closes on success, so an error number follows the pid only
    // when the program could not be run.
    juce::int64 daemonPid = -1;
    const bool gotPid = readUpTo (readEnd.get(), &daemonPid, sizeof (daemonPid)) == sizeof (daemonPid) && daemonPid > 0;

    int execError = 0;
    const auto gotError = readUpTo (readEnd.get(), &execError, sizeof (execError));

    if (! gotPid)
    {
        outcome.failure = "the daemon process could not be created";
        return outcome;
    }

    if (gotError == sizeof (execError))
    {
        outcome.execError = execError;
        return outcome;
    }

    outcome.pid = (int) daemonPid;
    return outcome;
}
} // namespace kestro::platform
