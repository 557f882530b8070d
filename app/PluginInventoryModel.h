#pragma once

#include <juce_core/juce_core.h>

/** The latest plug-in scan result and the difference it made; void while none is known.
    Owned by the main component, written and read on the message thread only. */
struct PluginInventoryModel
{
    juce::var latestScan;
    juce::var lastDiff;

    /** Takes both over together, releasing the previous values. */
    void setScanResults (juce::var scan, juce::var diff)
    {
        latestScan = std::move (scan);
        lastDiff = std::move (diff);
    }
};
