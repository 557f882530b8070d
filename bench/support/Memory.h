#pragma once

#include <juce_core/juce_core.h>

#include <malloc.h>

namespace kestro::bench
{
/** The bytes this program's heap has handed out and not taken back. */
inline double heapBytes()
{
    return (double) mallinfo2().uordblks;
}

/** A "Vm...:  123 kB" line of /proc/<pid>/status in mebibytes ("self" for this program), or -1. */
inline double statusMiB (const juce::String& pid, const juce::String& field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + pid + "/status").loadFileAsString()))
        if (line.startsWith (field + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

    return -1;
}
} // namespace kestro::bench
