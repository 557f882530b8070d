// Resolves catalog tile states against a long-lived backend state (a large job history, a large
// plug-in scan, many download records), once from the resolver's own snapshot and once from a
// deep copy of the whole state document (the straightforward way), alternating, and prints the
// median time of each and their ratio (whole copy / ours; above 1 is faster).
//
//   bench_TileStateBench [products=1000] [tickProducts=300] [rounds=9]
//
// "catalog": snapshot and resolve every product, as when the catalog is built.
// "tick": one download progress tick: snapshot and resolve the downloading product (a preset pack)
// and refresh the selection draft of every visible tile.

#include "HeavyCatalogFixture.h"
#include "app/catalog/SelectionDraft.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using bench::makeProducts;

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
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

    const auto packFolder = root.getChildFile ("packs");
    packFolder.createDirectory();

    const auto products = makeProducts (productCount, packFolder);
    const auto tickCatalog = makeProducts (tickProducts, packFolder);

    backend::StateStore store (root.getChildFile ("state.kestro"));
    store.load();

    PluginInventoryModel inventory;
    bench::fillHeavyState (store, inventory, root, productCount);
    const auto scannedPlugins = inventory.getLatestScan()["results"]["plugins"].size();

    // The downloading product of the tick: a preset pack.
    const auto& downloading = tickCatalog.getReference (1);
    store.addActiveJob (bench::object ({ { "jobId", "running" }, { "type", "download" }, { "productId", downloading.id }, { "state", "downloading" }, { "progress", 42.0 } }));

    juce::Array<ProductTileState> visible;
    {
        const auto snapshot = takeTileStateSnapshot (store);
        for (const auto& p : tickCatalog)
            visible.add (resolveProductTileState (p, inventory, snapshot, false));
    }

    const auto catalog = [&] (const TileStateSnapshot& snapshot)
    {
        int busy = 0;
        for (const auto& p : products)
            busy += resolveProductTileState (p, inventory, snapshot, false).isBusy() ? 1 : 0;
        return busy;
    };

    const auto tick = [&] (const TileStateSnapshot& snapshot)
    {
        const auto state = resolveProductTileState (downloading, inventory, snapshot, false);
        auto entries = visible;
        entries.set (1, state);
        SelectionDraft draft;
        draft.setEntries (std::move (entries));
        return draft.getSummary().installCount;
    };

    Timings catalogTimes, tickTimes;

    for (int round = 0; round < rounds; ++round)
    {
        catalogTimes.ours.push_back (timeMs ([&]
                                             { catalog (takeTileStateSnapshot (store)); }));
        catalogTimes.whole.push_back (timeMs ([&]
                                              { catalog (TileStateSnapshot (store.snapshot())); }));

        // A tick is short: time a batch of them and report one.
        constexpr int ticks = 20;
        tickTimes.ours.push_back (timeMs ([&]
                                          { for (int t = 0; t < ticks; ++t) tick (takeTileStateSnapshot (store, downloading.id)); })
                                  / ticks);
        tickTimes.whole.push_back (timeMs ([&]
                                           { for (int t = 0; t < ticks; ++t) tick (TileStateSnapshot (store.snapshot())); })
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
                 scannedPlugins,
                 rounds);
    report ("catalog", catalogTimes);
    report ("tick", tickTimes);

    root.deleteRecursively();
    return 0;
}
