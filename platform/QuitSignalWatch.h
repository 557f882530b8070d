#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace kestro::platform
{
/** Calls back on the message thread, from its loop, when SIGINT or SIGTERM has arrived: once for
    each run of signals. The loop sleeps on the descriptor the signal handler writes, so nothing
    looks for a signal in between. The handlers are installed while it exists (QuitSignals).
    Made, used and destroyed on the message thread. */
class QuitSignalWatch
{
public:
    explicit QuitSignalWatch (std::function<void()> onQuit);
    ~QuitSignalWatch();

private:
    void readable();

    std::function<void()> onQuit;
    int descriptor = -1;

    // Where the system could give no descriptor: a JUCE timer looks at the flag.
    struct Fallback;
    std::unique_ptr<Fallback> fallback;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuitSignalWatch)
    JUCE_DECLARE_NON_COPYABLE (QuitSignalWatch)
};
} // namespace kestro::platform
