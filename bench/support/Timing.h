#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace kestro::bench
{
/** The middle value (the upper one of an even count); 0 for none. */
inline double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** How long the work took, in milliseconds. */
inline double timeMs (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
/** The calling thread's own processor time so far, in milliseconds: what it ran, not what it
    waited (for the processor, for the display server or a lock). */
inline double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}
} // namespace kestro::bench
