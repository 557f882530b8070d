#pragma once

#include "platform/FileDescriptor.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace kestro::platform
{
/** A repeating timer that the message thread's own event loop wakes for. JUCE's timers are
    counted down on a thread of their own, which the message thread wakes when one starts and
    hands back to after every call: on a virtual machine, waking another processor can keep the
    waker off its own for milliseconds, which a timer at a millisecond's interval made several
    times a frame. Here the system's timer wakes the loop itself, and no other thread takes part.
    Made, used and destroyed on the message thread; the calls come there while its loop runs. */
class LoopTimer
{
public:
    explicit LoopTimer (std::function<void()> callback);
    ~LoopTimer();

    /** Calls back every intervalMs from now on: once for calls that fell due while the loop was
        busy, when it gets to them. */
    void start (int intervalMs);
    void stop();
    bool isRunning() const noexcept { return running; }

private:
    void expired();

    std::function<void()> callback;
    FileDescriptor timer;
    bool running = false;

    // Where the system can give no timer of the loop's own: a JUCE timer, as before.
    struct Fallback;
    std::unique_ptr<Fallback> fallback;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoopTimer)
    JUCE_DECLARE_NON_COPYABLE (LoopTimer)
};
} // namespace kestro::platform
