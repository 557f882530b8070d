/*
 * Spawns a child with one end of a socket pair as its standard input and output, caps its address
 * space and processor time, then polls the other end while watching memory, the clock and a stop
 * callback. A successful start() has to come before exchange(), which kills the child however the
 * conversation ends but leaves it unreaped. The process id in Impl stays set until killAndReap()
 * collects the child, so it blocks a second start() until then. A further run therefore goes
 * kill(), start(), exchange().
 */
#include "platform/LimitedChild.h"

#include "platform/FileDescriptor.h"
#include "platform/KernelFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestro::platform
{
namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int pollSliceMs = 5;
    // Tested after a read without a newline, so the block can pass this by up to one read before
    // the exchange gives up.
    constexpr size_t longestAnswer = 64 * 1024;

    // With "5000 1200 300" and 4096-byte pages this gives 1200 * 4096 = 4915200. Empty text has no
    // second token and gives 0, which passes no bound.
    size_t residentBytesOf (const std::string& statm)
    {
        // "size resident shared ...", in pages.
        return (size_t) juce::StringArray::fromTokens (juce::String (statm), " ", "")[1].getLargeIntValue() * (size_t)::sysconf (_SC_PAGESIZE);
    }

    bool setLimit (int pid, int resource, rlim_t soft, rlim_t hard)
    {
        const rlimit limit { soft, hard };
        return ::prlimit (pid, (__rlimit_resource) resource, &limit, nullptr) == 0;
    }
} // namespace

struct LimitedChild::Impl
{
    FileDescriptor socket;
    // Stays set after exchange() has killed the child: an unreaped process keeps its id from being
    // reused, so a later signal can't hit a stranger.
    std::atomic<int> pid { 0 };
    Limits limits;
    Clock::time_point started;

    void killAndReap()
    {
        // Taking the id out in one step means that of two overlapping calls only one signals and
        // waits.
        const int child = pid.exchange (0);
        if (child <= 0)
            return;

        ::kill (child, SIGKILL);
        int status = 0;
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
        socket = {};
    }

    size_t residentBytes() const
    {
        return residentBytesOf (KernelFile::read ("/proc/" + std::to_string (pid.load()) + "/statm"));
    }
};

LimitedChild::LimitedChild() : impl (std::make_unique<Impl>()) {}

LimitedChild::~LimitedChild() { kill(); }

int LimitedChild::start (const juce::File& executable, const juce::StringArray& argv, const Limits& limits)
{
    if (impl->pid.load() > 0)
        return EBUSY;

    int ends[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return errno;

    // The child's end must not stay open in this process, or the child's exit would never read as
    // end of stream.
    FileDescriptor ours (ends[0]), theirs (ends[1]);

    // The strings must all be stored before pointers into them are taken, as a growing vector
    // moves short strings together with their characters.
    std::vector<std::string> storage;
    for (auto& a : argv)
        storage.push_back (a.toStdString());
    std::vector<char*> args;
    for (auto& s : storage)
        args.push_back (s.data());
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    // One socket end serves as both input and output. Closing everything from 3 up has to stay the
    // last action, because the copies are made from the original descriptor.
    posix_spawn_file_actions_adddup2 (&actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2 (&actions, theirs.get(), 1);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
    // default handling for these.
    sigset_t empty, defaults;
    sigemptyset (&empty);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGXCPU })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &empty);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const auto path = executable.getFullPathName().toStdString();
    const int rc = ::posix_spawn (&child, path.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (rc != 0)
        return rc;

    impl->pid = child;
    impl->socket = std::move (ours);
    impl->limits = limits;
    impl->started = Clock::now();

    // Set before any input is written: nothing the helper does with it escapes them.
    const bool limited = (limits.addressSpaceBytes == 0 || setLimit (child, RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes))
                         && (limits.processorSeconds == 0 || setLimit (child, RLIMIT_CPU, (rlim_t) limits.processorSeconds, (rlim_t) limits.processorSeconds + 1));
    if (! limited)
    {
        // Saved first, since killing and waiting may overwrite errno.
        const int error = errno;
        impl->killAndReap();
        return error;
    }

    ::fcntl (impl->socket.get(), F_SETFL, ::fcntl (impl->socket.get(), F_GETFL) | O_NONBLOCK);
    return 0;
}

// One loop both feeds the input and collects the answer, so a helper that replies before reading
// everything can't leave both sides waiting. With any outcome but answered, the block may hold
// part of an answer.
LimitedChild::Outcome LimitedChild::exchange (const juce::MemoryBlock& input, juce::MemoryBlock& answer, const std::function<bool()>& shouldStop)
{
    // Killed at once, reaped later (kill(), the destructor): the kernel may take a while to take
    // a large process apart, and the answer need not wait for that.
    const auto finish = [this] (Outcome outcome)
    {
        ::kill (impl->pid.load(), SIGKILL);
        return outcome;
    };

    if (impl->pid.load() <= 0)
        return Outcome::ended;

    // Counted from start(): with 1500 ms allowed and 200 ms already gone, 1300 ms remain.
    const auto deadline = impl->started + std::chrono::milliseconds (impl->limits.wallClockMs);
    const auto* bytes = static_cast<const char*> (input.getData());
    size_t written = 0;
    bool inputClosed = false;
    answer.reset();

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return finish (Outcome::stopped);
        if (Clock::now() >= deadline)
            return finish (Outcome::timedOut);
        if (impl->limits.residentBytes > 0 && impl->residentBytes() > impl->limits.residentBytes)
            return finish (Outcome::tooLarge);

        // Closing only the sending half gives the helper end of file while its answer can still
        // arrive. Empty input gets here in the first pass.
        if (! inputClosed && written == input.getSize())
        {
            ::shutdown (impl->socket.get(), SHUT_WR);
            inputClosed = true;
        }

        // POLLOUT is dropped once the input is closed; a writable socket would make each poll
        // return at once and the loop spin.
        pollfd fd { impl->socket.get(), (short) (POLLIN | (inputClosed ? 0 : POLLOUT)), 0 };
        if (::poll (&fd, 1, pollSliceMs) <= 0)
            continue;

        if ((fd.revents & POLLOUT) != 0 && ! inputClosed)
        {
            // A helper that has closed its end shows up as EPIPE here, not as a SIGPIPE to this
            // process.
            const auto sent = ::send (fd.fd, bytes + written, std::min<size_t> (input.getSize() - written, 65536), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                written += (size_t) sent;
            else if (sent < 0 && errno != EAGAIN && errno != EINTR)
                return finish (Outcome::ended);
        }

        if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            char buffer[4096];
            const auto got = ::recv (fd.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
            if (got > 0)
            {
                // Bytes that arrive in the same read as the newline stay in the block behind it.
                answer.append (buffer, (size_t) got);
                // The answer is one line: what comes after it (a sanitizer's report at exit) is not waited for.
                const auto* text = static_cast<const char*> (answer.getData());
                if (std::find (text, text + answer.getSize(), '\n') != text + answer.getSize())
                    return finish (Outcome::answered);
                if (answer.getSize() > longestAnswer)
                    return finish (Outcome::ended);
            }
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            {
                return finish (Outcome::ended);
            }
        }
    }
}

int LimitedChild::getProcessId() const noexcept { return impl->pid.load(); }

void LimitedChild::kill() { impl->killAndReap(); }

bool LimitedChild::addressSpaceLimitWorks()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

// The kernel gives this value in kB: "VmHWM: 20480 kB" becomes 20480 * 1024 = 20971520. Without
// such a line the result is 0.
size_t LimitedChild::peakResidentBytesOfThisProcess()
{
    const auto status = juce::String (KernelFile::read ("/proc/self/status"));
    const auto line = status.fromFirstOccurrenceOf ("VmHWM:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return (size_t) line.trim().getLargeIntValue() * 1024;
}
} // namespace kestro::platform
