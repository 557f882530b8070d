/*
 * Names the properties of the objects that scans and scan comparisons produce, so the code that
 * writes a property and the code that reads it share one spelling. The texts appear as they stand
 * in the results handed to callers, so changing one changes the form of those results.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace backend::ScanKeys
{
// Scan results and plug-in entries.
inline const juce::Identifier format { "format" };
// Holds the description's fileOrIdentifier, which need not be a file path.
inline const juce::Identifier path { "path" };
// Read by compareEntries to order entries that have no path.
inline const juce::Identifier identifier { "identifier" };
inline const juce::Identifier identity { "identity" };
inline const juce::Identifier fingerprint { "fingerprint" };
inline const juce::Identifier size { "size" };
// Timestamp text, empty when no modification time is known.
inline const juce::Identifier mtime { "mtime" };
// Kept outside the fingerprint, so seeing a plug-in again doesn't mark it as changed.
inline const juce::Identifier lastSeen { "lastSeen" };
inline const juce::Identifier name { "name" };
inline const juce::Identifier vendor { "vendor" };
inline const juce::Identifier version { "version" };
inline const juce::Identifier identifierString { "identifierString" };
inline const juce::Identifier manufacturer { "manufacturer" };
inline const juce::Identifier uniqueId { "uniqueId" };
inline const juce::Identifier ids { "ids" };
inline const juce::Identifier aaxBundleId { "aaxBundleId" };
inline const juce::Identifier ok { "ok" };
inline const juce::Identifier cancelled { "cancelled" };
inline const juce::Identifier scanId { "scanId" };
inline const juce::Identifier startedAt { "startedAt" };
inline const juce::Identifier finishedAt { "finishedAt" };
inline const juce::Identifier results { "results" };
inline const juce::Identifier plugins { "plugins" };
inline const juce::Identifier errors { "errors" };
inline const juce::Identifier scanRoots { "scanRoots" };

// Scan differences.
inline const juce::Identifier key { "key" };
inline const juce::Identifier before { "before" };
inline const juce::Identifier after { "after" };
inline const juce::Identifier added { "added" };
inline const juce::Identifier removed { "removed" };
inline const juce::Identifier changed { "changed" };
inline const juce::Identifier unchanged { "unchanged" };

// Scan root groups.
inline const juce::Identifier vst2 { "vst2" };
inline const juce::Identifier vst3 { "vst3" };
inline const juce::Identifier aax { "aax" };
} // namespace backend::ScanKeys
