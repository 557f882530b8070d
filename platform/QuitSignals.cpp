#include "platform/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    std::atomic<bool> pending { false };
    static_assert (std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free values");

    // Made once and kept for the process's life: a handler may still be running when the
    // handlers are put back.
    std::atomic<int> wake { -1 };
    static_assert (std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free values");

    extern "C" void onQuitSignal (int)
    {
        const auto savedErrno = errno;
        pending.store (true);

        if (const int fd = wake.load(); fd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
        }

        errno = savedErrno;
    }

    void setHandler (int signalNumber, void (*handler) (int))
    {
        struct sigaction action
        {
        };
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (signalNumber, &action, nullptr);
    }
} // namespace

void QuitSignals::install()
{
    if (wake.load() < 0)
        wake.store (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC));

    setHandler (SIGINT, onQuitSignal);
    setHandler (SIGTERM, onQuitSignal);
}

void QuitSignals::uninstall()
{
    setHandler (SIGINT, SIG_DFL);
    setHandler (SIGTERM, SIG_DFL);
}

bool QuitSignals::takePending()
{
    // The descriptor first: a signal between the two leaves it readable, so its flag is taken
    // at the next wake rather than lost until another signal.
    if (const int fd = wake.load(); fd >= 0)
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read (fd, &count, sizeof (count));
    }

    return pending.exchange (false);
}

int QuitSignals::readableWhenPending()
{
    return wake.load();
}
} // namespace kestro::platform
