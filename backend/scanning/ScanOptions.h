#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

namespace backend
{
/** Which plug-in formats a scan looks at. */
struct ScanOptions
{
    bool scanVst3 = true;
    bool scanVst2 = true;
    bool scanAax = true;
};

/** Progress of a scan: percent 0..100 and the entries found so far. */
using ScanProgress = std::function<void (float percent, const juce::Array<juce::var>& entries)>;

/** True asks a scan to stop; may be called from several threads at once. */
using ScanShouldCancel = std::function<bool()>;

/** The outcome of a scan: ok or "Scan cancelled", and the scan result record. */
using ScanOutcome = std::pair<juce::Result, juce::var>;
} // namespace backend
