// Resolves catalog tile states against a long-lived backend state (a large job history, a large
// plug-in scan, many download records), once from the resolver's own snapshot and once from a
// deep copy of the whole state document (the straightforward way), alternating, and prints the
// median time of each and their ratio (whole copy / ours; above 1 is faster).
//
//   bench_TileStateBench [products=1000] [tickProducts=300] [rounds=9]
//
// "catalog": snapshot and resolve every product, as when the catalog is built.
// "tick": one download progress tick: snapshot and resolve the downloading product (a preset pack,
// whose library file is read each time) and refresh the selection draft of every visible tile.

#include "app/catalog/ProductTileStateResolver.h"
#include "app/catalog/SelectionDraft.h"
#include "backend/StateStore.h"
#include "shared/CompressedValueTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using kestro::licensing::ProductDownload;
using kestro::licensing::ProductModel;

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        o->setProperty (key, value);

    return juce::var (o);
}

juce::String instrumentName (int i)
{
    return "Synth" + juce::String (i);
}

/** A third of the products are instruments, a third preset packs, a third expansion packs. */
juce::Array<ProductModel> makeProducts (int count, const juce::File& packFolder)
{
    juce::Array<ProductModel> products;

    for (int i = 0; i < count; ++i)
    {
        ProductModel p;
        p.id = 1000 + i;
        p.owned = i % 4 != 0;
        p.version = "2." + juce::String (i % 7);
        p.downloadSizeText = "1.2GB";
        p.releaseNotes = "<p>Notes</p>";
        p.pluginName = instrumentName ((i / 3) % juce::jmax (1, count / 3));

        ProductDownload d;
        d.operatingSystem = "windows";

        switch (i % 3)
        {
            case 0:
                p.categories = { ProductModel::categoryInstruments };
                d.downloadTitle = p.pluginName + " Installer";
                d.s3Filename = p.pluginName + ".exe";
                break;
            case 1:
                p.categories = { ProductModel::categoryPresetPacks, p.pluginName };
                d.downloadTitle = "Presets " + juce::String (i);
                d.s3Filename = "presets" + juce::String (i) + ".zip";
                break;
            default:
                p.categories = { ProductModel::categorySoundExpansionPacks, p.pluginName };
                d.downloadTitle = "Expansion " + juce::String (i);
                d.s3Filename = "expansion" + juce::String (i) + ".zlq2";
                p.installedLocation = packFolder.getFullPathName();
                packFolder.getChildFile (d.downloadTitle + ".zlq2").create();
                break;
        }

        p.title = p.pluginName + " " + juce::String (i);
        p.downloads.add (d);
        products.add (p);
    }

    return products;
}

struct Timings
{
    std::vector<double> ours, whole;
};

double timeMs (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

int main (int argc, char** argv)
{
    const int productCount = argc > 1 ? std::atoi (argv[1]) : 1000;
    const int tickProducts = argc > 2 ? std::atoi (argv[2]) : 300;
    const int rounds = argc > 3 ? std::atoi (argv[3]) : 9;

    const auto root = juce::File::createTempFile ("tilebench");
    root.createDirectory();
    root.setExecutePermission (true);
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);

    const auto vst3Root = root.getChildFile ("vst3");
    const auto packFolder = root.getChildFile ("packs");
    vst3Root.createDirectory();
    packFolder.createDirectory();

    const auto products = makeProducts (productCount, packFolder);
    const auto tickCatalog = makeProducts (tickProducts, packFolder);

    backend::StateStore store (root.getChildFile ("state.kestro"));
    store.load();

    // The state of a machine used for years: history and downloads only grow.
    {
        const juce::ScopedLock sl (store.lock);
        auto& state = store.state;
        state["settings"].getDynamicObject()->setProperty ("scanRoots", object ({ { "vst3", juce::Array<juce::var> { vst3Root.getFullPathName() } } }));

        juce::Array<juce::var> history, downloads;
        for (int i = 0; i < 20000; ++i)
            history.add (object ({ { "jobId", "h" + juce::String (i) }, { "type", "download" }, { "productId", 1000 + i % productCount }, { "state", "completed" }, { "progress", 100.0 }, { "error", "" }, { "formats", "" }, { "createdAt", "2026-01-01T00:00:00.000+00:00" }, { "updatedAt", "2026-01-01T00:00:00.000+00:00" } }));
        for (int i = 0; i < productCount; i += 2)
            downloads.add (object ({ { "productId", 1000 + i }, { "filePaths", juce::Array<juce::var> { root.getChildFile ("dl" + juce::String (i) + ".exe").getFullPathName() } } }));

        state["jobs"].getDynamicObject()->setProperty ("history", history);
        state.getDynamicObject()->setProperty ("downloads", downloads);
    }

    // A scan of many plug-ins: every instrument's own, and many of other makers.
    juce::Array<juce::var> plugins;
    for (int i = 0; i < productCount / 3; ++i)
    {
        plugins.add (object ({ { "format", "vst3" }, { "path", vst3Root.getChildFile (instrumentName (i) + ".vst3").getFullPathName() }, { "identity", object ({ { "name", instrumentName (i) }, { "vendor", "Kestro" }, { "version", "2.1" } }) } }));
        vst3Root.getChildFile (instrumentName (i) + ".vst3").createDirectory();
    }
    for (int i = 0; i < 3000; ++i)
        plugins.add (object ({ { "format", "vst3" }, { "path", "/usr/lib/vst3/Other" + juce::String (i) + ".vst3" }, { "identity", object ({ { "name", "Other" + juce::String (i) }, { "vendor", "Someone" }, { "version", "1.0" } }) } }));

    PluginInventoryModel inventory;
    inventory.latestScan = object ({ { "results", object ({ { "plugins", plugins } }) } });
    store.setLatestScan (inventory.latestScan);

    // Every instrument's preset library lists a few hundred collections.
    for (int i = 0; i < productCount / 3; ++i)
    {
        juce::ValueTree library ("library");
        for (int c = 0; c < 300; ++c)
            library.appendChild (juce::ValueTree ("preset", { { "collection", "Presets " + juce::String (c * 3 + 1) }, { "name", "Preset " + juce::String (c) } }), nullptr);

        const auto file = getLibraryFile (instrumentName (i));
        file.getParentDirectory().createDirectory();
        const auto data = kestro::CompressedValueTree::toCompressedData (library);
        file.replaceWithData (data.getData(), data.getSize());
    }

    // The downloading product of the tick: a preset pack.
    const auto& downloading = tickCatalog.getReference (1);
    store.addActiveJob (object ({ { "jobId", "running" }, { "type", "download" }, { "productId", downloading.id }, { "state", "downloading" }, { "progress", 42.0 } }));

    juce::Array<ProductTileState> visible;
    {
        const auto snapshot = takeTileStateSnapshot (store);
        for (const auto& p : tickCatalog)
            visible.add (resolveProductTileState (p, inventory, snapshot, false));
    }

    const auto catalog = [&] (const juce::var& snapshot)
    {
        int busy = 0;
        for (const auto& p : products)
            busy += resolveProductTileState (p, inventory, snapshot, false).isBusy() ? 1 : 0;
        return busy;
    };

    const auto tick = [&] (const juce::var& snapshot)
    {
        const auto state = resolveProductTileState (downloading, inventory, snapshot, false);
        auto entries = visible;
        entries.set (1, state);
        SelectionDraft draft;
        draft.setEntries (std::move (entries));
        return draft.installMembers.size();
    };

    Timings catalogTimes, tickTimes;

    for (int round = 0; round < rounds; ++round)
    {
        catalogTimes.ours.push_back (timeMs ([&]
                                             { catalog (takeTileStateSnapshot (store)); }));
        catalogTimes.whole.push_back (timeMs ([&]
                                              { catalog (store.snapshot()); }));

        // A tick is short: time a batch of them and report one.
        constexpr int ticks = 20;
        tickTimes.ours.push_back (timeMs ([&]
                                          { for (int t = 0; t < ticks; ++t) tick (takeTileStateSnapshot (store, downloading.id)); })
                                  / ticks);
        tickTimes.whole.push_back (timeMs ([&]
                                           { for (int t = 0; t < ticks; ++t) tick (store.snapshot()); })
                                   / ticks);
    }

    const auto report = [] (const char* what, const Timings& t)
    {
        const auto ours = median (t.ours), whole = median (t.whole);
        std::printf ("%-8s ours %9.3f ms   whole-state copy %9.3f ms   ratio %.2f\n", what, ours, whole, whole / ours);
    };

    std::printf ("%d products (catalog), %d products (tick), 20000 history records, %d scanned plug-ins, median of %d\n",
                 productCount,
                 tickProducts,
                 plugins.size(),
                 rounds);
    report ("catalog", catalogTimes);
    report ("tick", tickTimes);

    root.deleteRecursively();
    return 0;
}
