#pragma once

#include "ProductTileState.h"
#include "TileStateSnapshot.h"
#include "app/PluginInventoryModel.h"
#include "shared/Versions.h"

namespace backend
{
class StateStore;
}

/**
    Derives a product's tile state from the product, the latest plug-in scan, a copy of the
    backend state and what lies on the disk. Installed is never stored: an instrument is
    installed when the scan found one of the maker's plug-ins of its plug-in name, a preset pack
    when its instrument's preset-browser library lists one of its downloads, an expansion pack
    when it is owned and its content file lies where the user put it.

    The rules are tried in a fixed order and the first that applies sets the status. The scan is
    looked up through the inventory's index and the preset libraries through its cache; nothing
    on the disk is changed. Message thread only.
*/
ProductTileState resolveProductTileState (const kestro::licensing::ProductModel& product,
                                          const PluginInventoryModel& inventory,
                                          const TileStateSnapshot& snapshot,
                                          bool queuedInBatch);

/** The same from a state document, indexed for this one call. */
ProductTileState resolveProductTileState (const kestro::licensing::ProductModel& product,
                                          const PluginInventoryModel& inventory,
                                          const juce::var& state,
                                          bool queuedInBatch);

/** The parts of the backend state the resolver reads ("jobs.active", "downloads" and
    "settings.scanRoots"), deep-copied under the store's lock and indexed. Far cheaper than
    copying the whole document, whose history and scans only grow. Files are looked up through
    the folder contents when given. */
TileStateSnapshot takeTileStateSnapshot (const backend::StateStore& store, FolderContents* folders = nullptr);

/** The same, holding only the records of one product: enough to resolve that product. */
TileStateSnapshot takeTileStateSnapshot (const backend::StateStore& store, int productId);

/** The scan's plug-ins of the maker whose name is exactly pluginName, in scan order: a walk of
    the whole scan (the inventory's findOwnPlugins answers the same from its index). */
juce::Array<juce::var> findScanResultsForPlugin (const juce::String& pluginName, const juce::var& latestScan);

using kestro::compareVersions;
bool isNewerVersion (const juce::String& a, const juce::String& b);

/** The file extension a plug-in of the scan's format has on this system ("" when unknown). */
const char* pluginFileExtension (const juce::String& formatName);

/** The instrument's preset-browser library file; an empty File when the folder is unknown
    or the name is not one plain folder name. */
juce::File getLibraryFile (const juce::String& pluginName);

/** A preset pack one of whose downloads' titles its instrument's library (the file getLibraryFile
    gives for its plug-in name) lists as a collection. The look is the cache's (0: hear of
    changes now). */
bool isPresetPackInLibrary (const kestro::licensing::ProductModel& product, const juce::File& libraryFile, PresetLibraryCache& libraries, juce::uint64 look = 0);
