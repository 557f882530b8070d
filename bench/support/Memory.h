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

/** The heap's bytes in use, large blocks mapped on their own included, and what the heap holds
    from the system for them (in use, or free and not yet given back). */
struct HeapFigures
{
    double inUse = 0, held = 0;

    static HeapFigures now()
    {
        const auto info = mallinfo2();
        return { (double) (info.uordblks + info.hblkhd), (double) (info.arena + info.hblkhd) };
    }
};

/** A "Vm...:  123 kB" line of /proc/<pid>/status in mebibytes ("self" for this program), or -1. */
inline double statusMiB (const juce::String& pid, const juce::String& field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + pid + "/status").loadFileAsString()))
        if (line.startsWith (field + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

    return -1;
}
} // namespace kestro::bench
