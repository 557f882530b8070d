#include "platform/LoopTimer.h"

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>

namespace kestro::platform
{
struct LoopTimer::Fallback final : juce::Timer
{
    explicit Fallback (LoopTimer& t) : owner (t) {}
    void timerCallback() override { owner.callback(); }
    LoopTimer& owner;
};

LoopTimer::LoopTimer (std::function<void()> callbackToCall)
    : callback (std::move (callbackToCall)), timer (timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    // Weakly: the loop may still make a call it took up before this went, in the same turn.
    if (timer.isValid())
        juce::LinuxEventLoop::registerFdCallback (timer.get(), [weak = juce::WeakReference<LoopTimer> (this)] (int)
                                                  {
                                                      if (auto* owner = weak.get())
                                                          owner->expired(); });
    else
        fallback = std::make_unique<Fallback> (*this);
}

LoopTimer::~LoopTimer()
{
    stop();

    if (timer.isValid())
        juce::LinuxEventLoop::unregisterFdCallback (timer.get());
}

void LoopTimer::start (int intervalMs)
{
    running = true;

    if (fallback != nullptr)
    {
        fallback->startTimer (intervalMs);
        return;
    }

    const auto ms = std::max (intervalMs, 1);
    itimerspec spec {};
    spec.it_interval.tv_sec = ms / 1000;
    spec.it_interval.tv_nsec = (long) (ms % 1000) * 1000000L;
    spec.it_value = spec.it_interval;
    timerfd_settime (timer.get(), 0, &spec, nullptr);
}

void LoopTimer::stop()
{
    running = false;

    if (fallback != nullptr)
    {
        fallback->stopTimer();
        return;
    }

    const itimerspec disarmed {};
    timerfd_settime (timer.get(), 0, &disarmed, nullptr);
}

void LoopTimer::expired()
{
    // Reading takes the count of expiries, however many fell due meanwhile. Nothing to read: the
    // timer stopped (or started again) after the loop saw it ready.
    std::uint64_t expiries = 0;

    if (readUpTo (timer.get(), &expiries, sizeof (expiries)) != sizeof (expiries) || ! running)
        return;

    callback();
}
} // namespace kestro::platform
