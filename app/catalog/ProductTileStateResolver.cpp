/*
 * Decides a product's tile by gathering facts first and then trying rules in order. The job, the
 * scan's matches, the presence of content and the highest installed version are worked out up
 * front; applyFirstRule then stops at the first rule that fits, and the content-location flags are
 * set from the status it chose. Backend state is read through a snapshot, so one resolve sees one
 * consistent copy however the store changes meanwhile. The remaining functions take such snapshots
 * or answer the separate questions about scan, file and version.
 */
#include "ProductTileStateResolver.h"

#include "app/DownloadRecords.h"
#include "backend/StateStore.h"
#include "backend/scanning/ScanKeys.h"
#include "shared/ProductFolders.h"

#include <algorithm>

namespace keys = backend::ScanKeys;

namespace
{
// Entries without an identity, a version property or any version text are passed over. The first
// usable version is taken uncompared and is replaced only by a strictly higher one, so 1.2.0, an
// empty text and 1.3.0 give 1.3.0. No usable entry gives an empty string, which rules out an
// update later.
juce::String highestInstalledVersion (const juce::Array<juce::var>& matches)
{
    juce::String highest;

    for (const auto& match : matches)
    {
        if (! match.isObject())
            continue;

        const auto identity = match[keys::identity];

        if (! identity.isObject() || ! identity.hasProperty (keys::version))
            continue;

        const auto v = identity[keys::version].toString();

        if (v.isNotEmpty() && (highest.isEmpty() || compareVersions (v, highest) == 1))
            highest = v;
    }

    return highest;
}
} // namespace

ProductTileState resolveProductTileState (const kestro::licensing::ProductModel& product,
                                          const PluginInventoryModel& inventory,
                                          const juce::var& state,
                                          bool queuedInBatch)
{
    return resolveProductTileState (product, inventory, TileStateSnapshot (state), queuedInBatch);
}

ProductTileState resolveProductTileState (const kestro::licensing::ProductModel& product,
                                          const PluginInventoryModel& inventory,
                                          const TileStateSnapshot& snapshot,
                                          bool queuedInBatch)
{
    const auto job = snapshot.getCurrentJob (product.id);

    ProductTileState r;
    r.product = product;
    r.version = product.version;
    r.sizeText = product.downloadSizeText;
    r.hasReleaseNotes = product.releaseNotes.isNotEmpty();

    const auto& matches = inventory.findOwnPlugins (product.pluginName);

    // Looked at once: the rules and the menu flags all ask.
    const auto contentPresent = product.isSoundExpansionPack() && product.owned && snapshot.hasExpansionContent (product);

    // Stays false for a product that is none of the three kinds below.
    bool installed = false;

    if (product.isInstrument())
        installed = ! matches.isEmpty();
    else if (product.isPresetPack())
        installed = isPresetPackInLibrary (product,
                                           inventory.getPresetLibraries().libraryFileFor (product.pluginName, snapshot.getUserAppData()),
                                           inventory.getPresetLibraries(),
                                           snapshot.getLook());
    else if (product.isSoundExpansionPack())
        installed = contentPresent;

    // Empty for packs: their matches are the instrument's plug-ins, whose version says nothing
    // about the pack. Packs therefore never reach the update rule.
    const auto highest = installed && product.isInstrument() ? highestInstalledVersion (matches) : juce::String();

    // An owned instrument offered at 1.3.0 with 1.2.0 installed has an update. With equal
    // versions, an unknown version on either side or no ownership it has none.
    r.updateAvailable = installed && product.owned && r.version.isNotEmpty() && highest.isNotEmpty()
                        && compareVersions (r.version, highest) == 1;

    // A lambda so that the disk is asked only if the rule for installed products gets that far.
    const auto anyMatchOnDisk = [&]
    {
        return std::any_of (matches.begin(), matches.end(), [&] (const juce::var& m)
                            { return snapshot.isPluginFileOnDisk (m); });
    };

    // The first rule that applies sets the status.
    const auto applyFirstRule = [&]
    {
        // A job in progress outranks whatever the disk shows, which may be changing under it.
        // Setters that return false have written nothing, so the chain can run on the same tile.
        if (r.setCancelling (job) || r.setInstalling (job) || r.setUninstalling (job) || r.setDownloading (job) || r.setQueuedFromJob (job))
            return;

        // After the job rules, so a batch member whose job has started shows that job instead of
        // "Queued...".
        if (queuedInBatch)
            return r.setQueued();

        // Tried before the check for vanished plug-in files, so an instrument with both conditions
        // shows the update.
        if (r.updateAvailable)
            return r.setUpdate (highest);

        // Here installed is false because the content is missing. Without this rule the pack would
        // fall through to the rules for products not yet installed, although the user has given it
        // a location.
        if (product.isSoundExpansionPack() && product.owned && product.installedLocation.isNotEmpty() && ! contentPresent)
            return r.setRepair (true);

        if (installed)
        {
            // One file still on the disk is enough. An empty match list isn't a loss: a pack can
            // count as installed while the scan lists no plug-in for it.
            if (! matches.isEmpty() && ! anyMatchOnDisk())
                return r.setRepair (false);

            return r.setInstalled (highest);
        }

        if (! product.isInstrument() && matches.isEmpty() && product.owned)
            return r.setRequiresInstrument();

        // The record's files are looked at only here.
        if (const auto record = snapshot.getDownloadRecord (product.id); r.setReadyToInstall (record, snapshot.areDownloadedFilesPresent (record)))
            return;

        // The download rule above doesn't ask about ownership, so a product that isn't owned but
        // has its files downloaded is ready to install rather than offered as a demo.
        if (product.owned)
            return r.setAvailable();

        r.setNotOwned();
    };

    applyFirstRule();
    // Has to follow the rules: it reads the status and may withdraw flags they set.
    r.applyContentLocationFlags (contentPresent);
    return r;
}

TileStateSnapshot takeTileStateSnapshot (const backend::StateStore& store, FolderContents* folders)
{
    return TileStateSnapshot (store.snapshotFor (std::nullopt), folders);
}

TileStateSnapshot takeTileStateSnapshot (const backend::StateStore& store, int productId)
{
    return TileStateSnapshot (store.snapshotFor (productId));
}

juce::Array<juce::var> findScanResultsForPlugin (const juce::String& pluginName, const juce::var& latestScan)
{
    juce::Array<juce::var> result;

    // Kept in a local because the array pointer below points into the object it holds.
    const auto results = latestScan.isObject() ? latestScan.getProperty (keys::results, {}) : juce::var();
    const auto* plugins = results.isObject() ? results.getProperty (keys::plugins, {}).getArray() : nullptr;

    if (plugins == nullptr)
        return result;

    for (const auto& element : *plugins)
        if (ScanIndex::nameOf (element) == pluginName && ScanIndex::isOwnPlugin (element))
            result.add (element);

    return result;
}

bool isNewerVersion (const juce::String& a, const juce::String& b)
{
    return compareVersions (a, b) == 1;
}

// The comparison is case-sensitive and the result has no leading dot; callers get a string literal
// and never a null pointer.
const char* pluginFileExtension (const juce::String& formatName)
{
    if (formatName == "au")
        return "component";

    // VST2 plug-ins are shared objects on this system.
    if (formatName == "vst2")
        return "so";

    if (formatName == "vst3")
        return "vst3";

    if (formatName == "aax")
        return "aaxplugin";

    return "";
}

juce::File getLibraryFile (const juce::String& pluginName)
{
    return kestro::install::mdlLibFileFor (pluginName);
}

// True as soon as one download's title is listed as a collection. The cheap tests come first, so a
// product of another kind, without a plug-in name or with nothing installable never reaches the
// library cache.
bool isPresetPackInLibrary (const kestro::licensing::ProductModel& product, const juce::File& file, PresetLibraryCache& libraries, juce::uint64 look)
{
    if (! product.isPresetPack() || product.pluginName.isEmpty() || findInstallableDownloads (product).isEmpty())
        return false;

    // A missing file, or a folder, the cache answers false for.
    if (file == juce::File() || ! file.hasFileExtension (".kestro"))
        return false;

    for (const auto& download : product.downloads)
        if (libraries.listsCollection (file, download.downloadTitle, look))
            return true;

    return false;
}
