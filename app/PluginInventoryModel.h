#pragma once

#include "app/catalog/PresetLibraryCache.h"
#include "app/catalog/ScanIndex.h"

#include <juce_core/juce_core.h>

/** The latest plug-in scan result and the difference it made; void while none is known. With
    them, what the catalog looks up in them: the scan's own plug-ins by name, indexed once per
    scan, and the instruments' preset libraries as last read.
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
        scanIndex.invalidate();
    }

    /** The maker's plug-ins of latestScan whose identity name is exactly pluginName, in scan order. */
    const juce::Array<juce::var>& findOwnPlugins (const juce::String& pluginName) const
    {
        scanIndex.update (latestScan);
        return scanIndex.find (pluginName);
    }

    PresetLibraryCache& getPresetLibraries() const noexcept { return presetLibraries; }

private:
    mutable ScanIndex scanIndex;
    mutable PresetLibraryCache presetLibraries;
};
