#pragma once

#include <juce_core/juce_core.h>

namespace backend
{
/** Compares two scan results entry by entry, keyed by format and path. */
struct ScanDiffEngine
{
    /** An object with "added", "removed", "changed" ({"key", "before", "after"} records) and
            "unchanged", each sorted by entry key. Entries are shared with the inputs, not copied. */
    static juce::var diff (const juce::var& before, const juce::var& after);

    /** "<format>|<path>" of an entry. */
    static juce::String entryKey (const juce::var& entry);
};

/** True when a plug-in entry (or a probe built like one, with "ok") belongs to the maker's own products. */
bool isOwnVendorPlugin (const juce::var& entry);
} // namespace backend
