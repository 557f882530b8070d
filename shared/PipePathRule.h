#pragma once

#include <juce_core/juce_core.h>

namespace backend::installer
{
/** The text rule every path of a service request must pass before it is used:
        trimmed, not empty, absolute, without "..", "//", backslashes or control
        characters, and not "/" alone.
    */
struct PipePathRule
{
    /** On success `validated` receives the trimmed text; on failure `error`
            receives the log line and `validated` is left alone.
        */
    static bool check (const juce::String& text, juce::String& validated, juce::String& error);

    /** CR and LF as \r and \n, other control characters as \xNN: text from a
            client never starts a line of its own in a log.
        */
    static juce::String escapeControlCharacters (const juce::String& text);
};
} // namespace backend::installer
