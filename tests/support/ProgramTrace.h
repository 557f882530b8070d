#pragma once

#include <juce_core/juce_core.h>

namespace kestro::test
{
/** The program's test trace, the file KESTRO_TEST_TRACE names (only test hooks write it): one
    event a line after its time, such as "screen catalog", "overlay cleared" or "tile 101 installed". */
class ProgramTrace
{
public:
    explicit ProgramTrace (const juce::File& traceFile) : file (traceFile) {}

    const juce::File& getFile() const noexcept { return file; }

    /** The events so far, without their times. */
    juce::StringArray lines() const;

    /** The lines as one text, for a failed check's message. */
    juce::String text() const { return lines().joinIntoString ("\n"); }

    /** How many events start with the prefix. */
    int count (const juce::String& prefix) const;

    /** What follows the prefix in the last event that starts with it; empty when none does. */
    juce::String last (const juce::String& prefix) const;

private:
    juce::File file;
};
} // namespace kestro::test
