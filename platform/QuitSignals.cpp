#include "platform/QuitSignals.h"

#include <atomic>
#include <csignal>

namespace kestro::platform
{
namespace
{
    std::atomic<bool> pending { false };
    static_assert (std::atomic<bool>::is_always_lock_free, "the handler may only touch a lock-free flag");

    extern "C" void onQuitSignal (int)
    {
        pending.store (true);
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
    return pending.exchange (false);
}
} // namespace kestro::platform
