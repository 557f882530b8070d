#include "app/MessageThreadProbe.h"
#include "app/AppTrace.h"

#include <juce_events/juce_events.h>

namespace
{
/** One posted message; shared with its callback, which may run after the probe has gone. */
struct Ping
{
    bool first = false; // posted before the message loop runs: it tells when the loop began
    juce::String stepWhenPosted;
    double postedMs = juce::Time::getMillisecondCounterHiRes();
    juce::WaitableEvent answered;

    void answer()
    {
        const auto lateMs = juce::Time::getMillisecondCounterHiRes() - postedMs;

        if (first)
            appTraceNote ("message loop running after " + juce::String (lateMs, 1) + " ms");
        else if (lateMs > MessageThreadProbe::frameMs)
        {
            const auto [longestStep, longestMs] = appLongestStepSince (postedMs);
            appTraceNote ("stall " + juce::String (lateMs, 1) + " ms from '" + stepName (stepWhenPosted) + "' to '" + stepName (appTraceStep())
                          + "', longest after '" + stepName (longestStep) + "' (" + juce::String (juce::roundToInt (longestMs)) + " ms)");
        }

        answered.signal();
    }

    static juce::String stepName (const juce::String& step) { return step.isEmpty() ? juce::String ("(none yet)") : step; }
};
} // namespace

std::unique_ptr<MessageThreadProbe> MessageThreadProbe::startIfAsked()
{
#if KESTRO_TEST_HOOKS
    if (juce::SystemStats::getEnvironmentVariable ("KESTRO_STALL_PROBE", {}).isNotEmpty())
    {
        std::unique_ptr<MessageThreadProbe> probe (new MessageThreadProbe());
        probe->startThread (juce::Thread::Priority::high);
        return probe;
    }
#endif
    return nullptr;
}

MessageThreadProbe::MessageThreadProbe()
    : juce::Thread ("message thread probe")
{
}

MessageThreadProbe::~MessageThreadProbe()
{
    // The thread looks at its exit flag at least every few tens of milliseconds.
    stopThread (-1);
}

void MessageThreadProbe::run()
{
    constexpr int pauseMs = 5; // between an answer and the next message: the probe's resolution
    constexpr int lookMs = 20; // how often a wait for an answer looks whether to stop

    for (bool first = true; ! threadShouldExit(); first = false)
    {
        auto ping = std::make_shared<Ping>();
        ping->first = first;
        ping->stepWhenPosted = appTraceStep();

        if (! juce::MessageManager::callAsync ([ping]
                                               { ping->answer(); }))
            return;

        while (! ping->answered.wait (lookMs))
            if (threadShouldExit())
                return;

        wait (pauseMs);
    }
}
