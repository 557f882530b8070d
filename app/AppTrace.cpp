/*
 * Keeps a bounded history of named steps in memory and appends trace lines to a file, both only
 * when KESTRO_TEST_HOOKS is on. appTrace feeds both, appTraceNote only the file and appStep only
 * the history, which appTraceStep and appLongestStepSince read. One lock guards the history and
 * the file writes.
 */
#include "app/AppTrace.h"

#include <deque>

namespace
{
#if KESTRO_TEST_HOOKS
struct StepChange
{
    double ms;
    juce::String step;
};

juce::CriticalSection traceLock;
std::deque<StepChange> recentSteps; // the latest last; a tile's status is a step too, so bounded

void setStep (const juce::String& step)
{
    constexpr size_t kept = 4096;
    const juce::ScopedLock sl (traceLock);
    // The time is taken under the lock, so the entries stay in time order, as the binary search in
    // appLongestStepSince needs.
    recentSteps.push_back ({ juce::Time::getMillisecondCounterHiRes(), step });

    if (recentSteps.size() > kept)
        recentSteps.pop_front();
}

void appendLine (const juce::String& line)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("KESTRO_TEST_TRACE", {});

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::ScopedLock sl (traceLock);
    juce::File (path).appendText (juce::String (juce::Time::currentTimeMillis()) + " " + line + "\n", false, false, "\n");
}
#endif
} // namespace

void appTrace ([[maybe_unused]] const juce::String& line)
{
#if KESTRO_TEST_HOOKS
    appendLine (line);
    setStep (line);
#endif
}

void appTraceNote ([[maybe_unused]] const juce::String& line)
{
#if KESTRO_TEST_HOOKS
    appendLine (line);
#endif
}

void appStep ([[maybe_unused]] const juce::String& name)
{
#if KESTRO_TEST_HOOKS
    setStep (name);
#endif
}

juce::String appTraceStep()
{
#if KESTRO_TEST_HOOKS
    const juce::ScopedLock sl (traceLock);
    return recentSteps.empty() ? juce::String() : recentSteps.back().step;
#else
    return {};
#endif
}

std::pair<juce::String, double> appLongestStepSince ([[maybe_unused]] double sinceMs)
{
    std::pair<juce::String, double> longest;
#if KESTRO_TEST_HOOKS
    const juce::ScopedLock sl (traceLock);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // The step in progress at sinceMs is the last one begun before it (or the oldest kept).
    auto change = std::upper_bound (recentSteps.begin(), recentSteps.end(), sinceMs, [] (double ms, const StepChange& c)
                                    { return ms < c.ms; });
    auto step = change == recentSteps.begin() ? juce::String() : std::prev (change)->step;
    auto from = sinceMs;

    // Each pass measures one step, the last one up to now. With A begun at 100, B at 160, sinceMs
    // 120 and now 200, A counts 160 - 120 = 40 and B 200 - 160 = 40; the strict comparison keeps
    // the earlier, A.
    for (;; ++change)
    {
        const auto until = change == recentSteps.end() ? now : change->ms;

        if (until - from > longest.second)
            longest = { step, until - from };

        if (change == recentSteps.end())
            break;

        step = change->step;
        from = change->ms;
    }
#endif
    return longest;
}
