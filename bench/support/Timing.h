#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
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
} // namespace kestro::bench
