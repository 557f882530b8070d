#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** Runs systemctl: the first one on PATH (absolute folders only), with explicit arguments,
    no shell, a fixed environment and its output captured. */
struct Systemctl
{
    struct Reply
    {
        bool ran = false; // false: not found or not started
        int exitCode = -1;
        juce::String output; // standard output and error together

        bool succeeded() const noexcept { return ran && exitCode == 0; }
    };

    static juce::File find();

    /** Waits for the end, at most timeoutMs; a run that takes longer is ended and fails. */
    static Reply run (const juce::StringArray& arguments, int timeoutMs = 180000);

    /** The "Key=Value" lines of "systemctl show". */
    static juce::StringPairArray parseProperties (const juce::String& output);
};
} // namespace kestro::platform
