/*
 * Connects the process to whatever started it: a console, systemd or a local manager that passes
 * its settings in environment variables. detectMode picks the mode, reportStatus sends state
 * changes through the channel of that mode, and startStopWatcher runs a thread that turns SIGTERM,
 * SIGINT or, on a console, a line of input into a single stop callback. prepareProcessSignals has
 * to run before other threads exist, because the signals wait for the watcher's signalfd only
 * while every thread blocks them.
 */
#include "platform/ServiceHost.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    juce::String environment (const char* name)
    {
        const char* value = ::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    const char* stateName (ServiceHost::State state)
    {
        switch (state)
        {
            case ServiceHost::State::startPending:
                return "START_PENDING";
            case ServiceHost::State::running:
                return "RUNNING";
            case ServiceHost::State::stopPending:
                return "STOP_PENDING";
            case ServiceHost::State::stopped:
                return "STOPPED";
        }

        return "STOPPED";
    }

    const char* notifyText (ServiceHost::State state)
    {
        switch (state)
        {
            case ServiceHost::State::startPending:
                return "STATUS=starting";
            case ServiceHost::State::running:
                return "READY=1";
            case ServiceHost::State::stopPending:
                return "STOPPING=1";
            case ServiceHost::State::stopped:
                return "STATUS=stopped";
        }

        return "STATUS=stopped";
    }

    void notifySystemd (const juce::String& socketPath, const char* text)
    {
        const auto path = socketPath.toStdString();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        // The strict bound keeps a byte for the terminating zero: with the 108 bytes Linux gives
        // sun_path, 107 is the longest path sent.
        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return;

        std::memcpy (address.sun_path, path.data(), path.size());
        // Zeros count as part of an abstract name, so the length must end exactly with it: "@abc"
        // gives 2 + 4 = 6 bytes, while the file path "/run/n" gives 2 + 6 + 1 = 9.
        socklen_t length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + path.size());

        if (address.sun_path[0] == '@')
            address.sun_path[0] = '\0'; // abstract namespace
        else
            ++length; // the terminating zero of a file path

        const int fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return;

        ::sendto (fd, text, std::strlen (text), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&address), length);
        ::close (fd);
    }
} // namespace

//==============================================================================
struct ServiceHost::Watcher
{
    int signalFd = -1;
    int wakeFd = -1;
    bool watchInput = false;
    std::function<void()> onStop;
    std::thread thread;

    // The order matters: the wake-up ends poll, the join waits for run to return, and only then
    // are the descriptors closed, so run can't poll a number that was closed or reused. After a
    // failed setup there is no thread to join, and only what was opened is closed.
    ~Watcher()
    {
        if (wakeFd >= 0)
        {
            const juce::uint64 one = 1;
            [[maybe_unused]] auto ignored = ::write (wakeFd, &one, sizeof (one));
        }

        if (thread.joinable())
            thread.join();

        if (signalFd >= 0)
            ::close (signalFd);

        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    void run()
    {
        bool stopSent = false;
        std::string line;

        // Calls onStop at most once, on the watcher thread. The callback must not destroy the
        // ServiceHost, since the Watcher would then join its own thread.
        auto requestStop = [&]
        {
            if (! stopSent && onStop != nullptr)
            {
                stopSent = true;
                onStop();
            }
        };

        for (;;)
        {
            // poll skips negative descriptors, so the third slot is inert unless input is watched.
            pollfd fds[3] = { { signalFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 }, { watchInput ? 0 : -1, POLLIN, 0 } };

            if (::poll (fds, 3, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            // Checked first, so shutdown wins over a signal or input of the same round. A stop
            // request does not end the loop; it runs on until this wake-up or a poll failure.
            if ((fds[1].revents & POLLIN) != 0)
                return;

            if ((fds[0].revents & POLLIN) != 0)
            {
                signalfd_siginfo info {};

                // Reading takes the signal off the queue; left there, it would make poll return at
                // once every time.
                if (::read (signalFd, &info, sizeof (info)) == static_cast<ssize_t> (sizeof (info)))
                    requestStop();
            }

            if (watchInput && (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
            {
                // Descriptor 0 is not open. Unless it is dropped, poll would report this again
                // without waiting.
                if ((fds[2].revents & POLLNVAL) != 0)
                {
                    watchInput = false;
                    continue;
                }

                char buffer[256];
                const auto count = ::read (0, buffer, sizeof (buffer));

                if (count <= 0)
                {
                    if (count < 0 && errno == EINTR)
                        continue;

                    // End of input (no terminal, CI): keep serving until a signal comes.
                    watchInput = false;
                    continue;
                }

                // Input can arrive in pieces: "o" and then "k\n" request the stop only at the
                // second read.
                line.append (buffer, static_cast<size_t> (count));

                if (line.find ('\n') != std::string::npos)
                    requestStop();
            }
        }
    }
};

//==============================================================================
ServiceHost::Mode ServiceHost::detectMode (const juce::StringArray& arguments)
{
    if (arguments.size() > 0 && arguments[0] == "console")
        return Mode::console;

    if (environment ("KESTRO_SCM_SERVICE") == "KestroCorvane" && environment ("KESTRO_SCM_STATUS").isNotEmpty())
        return Mode::localManager;

    if (environment ("NOTIFY_SOCKET").isNotEmpty())
        return Mode::systemd;

    return Mode::notAService;
}

// Threads started later inherit the blocked set. With SIGPIPE ignored, writing to a closed peer
// fails with EPIPE instead of ending the process.
void ServiceHost::prepareProcessSignals()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGINT);
    ::pthread_sigmask (SIG_BLOCK, &set, nullptr);
    ::signal (SIGPIPE, SIG_IGN);
}

void ServiceHost::prepareProcessDefaults()
{
    ::umask (022);

    rlimit limit {};

    if (::getrlimit (RLIMIT_NOFILE, &limit) == 0)
    {
        // Only the soft limit: a program that needs more may still raise it to the hard one.
        limit.rlim_cur = std::min<rlim_t> (static_cast<rlim_t> (defaultOpenFileLimit), limit.rlim_max);
        ::setrlimit (RLIMIT_NOFILE, &limit);
    }
}

int ServiceHost::processId() { return static_cast<int> (::getpid()); }

ServiceHost::ServiceHost (Mode m)
    : mode (m)
{
}

ServiceHost::~ServiceHost() = default;

bool ServiceHost::startStopWatcher (std::function<void()> onStop)
{
    if (watcher != nullptr)
        return false;

    auto newWatcher = std::make_unique<Watcher>();
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGINT);

    newWatcher->signalFd = ::signalfd (-1, &set, SFD_CLOEXEC);
    newWatcher->wakeFd = ::eventfd (0, EFD_CLOEXEC);
    newWatcher->watchInput = mode == Mode::console;
    newWatcher->onStop = std::move (onStop);

    // Returning here destroys newWatcher, which closes whichever descriptor was opened; watcher
    // stays null, so a later call can try again.
    if (newWatcher->signalFd < 0 || newWatcher->wakeFd < 0)
        return false;

    try
    {
        // The pointer stays good after the move into watcher, because only ownership changes
        // hands.
        auto* raw = newWatcher.get();
        newWatcher->thread = std::thread ([raw]
                                          { raw->run(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }

    watcher = std::move (newWatcher);
    return true;
}

void ServiceHost::reportStatus (State state)
{
    if (mode == Mode::localManager)
    {
        const auto target = juce::File (environment ("KESTRO_SCM_STATUS"));

        // An unset variable gives an empty path, which ends here with nothing written.
        if (! juce::File::isAbsolutePath (target.getFullPathName()))
            return;

        auto* object = new juce::DynamicObject();
        object->setProperty ("state", stateName (state));
        object->setProperty ("pid", static_cast<int> (::getpid()));
        const auto text = juce::JSON::toString (juce::var (object), true);
        replaceFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0644);
    }
    else if (mode == Mode::systemd)
    {
        notifySystemd (environment ("NOTIFY_SOCKET"), notifyText (state));
    }
}
} // namespace kestro::platform
