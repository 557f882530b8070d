#pragma once

#include <juce_core/juce_core.h>

namespace kestro
{
/** Splits an argument text the way Windows programs split their command line:
        blanks and tabs separate, double quotes group and are removed, backslashes
        escape only in front of a quote, and "" inside quotes stands for one quote.
        Nothing has a shell meaning. Installer switches written for Windows keep
        their meaning, and the result goes straight into an argv.
    */
juce::StringArray splitWindowsCommandLine (const juce::String& text);
} // namespace kestro
