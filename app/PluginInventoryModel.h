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
    juce::var lastDiff;

    /** Takes both over together, releasing the previous values. A scan changed in place is
        seen once it is given here again. */
    void setScanResults (juce::var scan, juce::var diff)
    {
        latestScan = std::move (scan);
        lastDiff = std::move (diff);
        scanIndexed = false;
    }

    /** The same with the scan's index already built (off the message thread: a scan of
        thousands of plug-ins takes a while to index); the index must be of this scan. */
    void setScanResults (juce::var scan, juce::var diff, ScanIndex index)
    {
        setScanResults (std::move (scan), std::move (diff));
        scanIndex = std::move (index);
        scanIndexed = true;
    }

    /** Whether the latest scan is indexed already. */
    bool hasScanIndex() const noexcept { return scanIndexed; }

    /** An index of the scan made elsewhere (off the message thread), taken when the scan is
        still the latest and not indexed yet. */
    void adoptScanIndex (const juce::var& scan, ScanIndex index)
    {
        if (! scanIndexed && scan.getDynamicObject() != nullptr && scan.getDynamicObject() == latestScan.getDynamicObject())
        {
            scanIndex = std::move (index);
            scanIndexed = true;
        }
    }

    /** The scan last given to setScanResults; read only, so that its index stays true. */
    const juce::var& getLatestScan() const noexcept { return latestScan; }

    /** The maker's plug-ins of the latest scan whose identity name is exactly pluginName, in scan order. */
    const juce::Array<juce::var>& findOwnPlugins (const juce::String& pluginName) const
    {
        // A refresh asks once per product: the index is built on the first ask after a new scan.
        if (! scanIndexed)
        {
            scanIndex.index (latestScan);
            scanIndexed = true;
        }

        return scanIndex.find (pluginName);
    }

    PresetLibraryCache& getPresetLibraries() const noexcept { return presetLibraries; }

private:
    juce::var latestScan;
    mutable bool scanIndexed = false;
    mutable ScanIndex scanIndex;
    mutable PresetLibraryCache presetLibraries;
};
