#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

/**
    The maker's own plug-ins of one plug-in scan, by the name in their identity, each list in
    scan order. Built once per scan: a catalog refresh asks it once per product, and a walk of
    the whole scan per product was most of the refresh.

    Kept by the plug-in inventory, which indexes again when it is given another scan. The
    entries share the scan's objects. Message thread only.
*/
class ScanIndex
{
public:
    /** Replaces what is indexed with the own plug-ins of this scan. */
    void index (const juce::var& latestScan);

    /** The own plug-ins whose identity name is exactly pluginName; empty when none. */
    const juce::Array<juce::var>& find (const juce::String& pluginName) const;

    /** Whether a scan element is one of the maker's own plug-ins, judged as the scan's diff does. */
    static bool isOwnPlugin (const juce::var& element);

    /** The name a scan element is listed under; empty for an element without an identity. */
    static juce::String nameOf (const juce::var& element);

private:
    std::unordered_map<juce::String, juce::Array<juce::var>> byName;
};
