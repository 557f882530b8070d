/*
 * Reads the trace file again on each query, so an answer reflects what the program has written by
 * then; count and last work on the lines without their times.
 */
#include "support/ProgramTrace.h"

namespace kestro::test
{
juce::StringArray ProgramTrace::lines() const
{
    juce::StringArray events;
    events.addLines (file.loadFileAsString());
    events.removeEmptyStrings();

    // Cuts through the first space; a line without one becomes empty.
    for (auto& line : events)
        line = line.fromFirstOccurrenceOf (" ", false, false);

    return events;
}

int ProgramTrace::count (const juce::String& prefix) const
{
    int n = 0;

    for (const auto& line : lines())
        n += line.startsWith (prefix) ? 1 : 0;

    return n;
}

juce::String ProgramTrace::last (const juce::String& prefix) const
{
    const auto events = lines();

    for (int i = events.size(); --i >= 0;)
        if (events[i].startsWith (prefix))
            return events[i].substring (prefix.length());

    return {};
}
} // namespace kestro::test
