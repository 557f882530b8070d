// The catalog on the heavy state (see HeavyCatalogFixture.h) through the real controller, its view
// on the desktop at 1265 x 900 (run it under an X server: xvfb-run), every product with a picture
// of its own in every format, fetched from the demo account server on loopback as the program
// does. Prints the medians of the rounds in milliseconds:
//
// "refresh": the controller's rebuild (every product's tile state, the model, then the view given
// the entries), then the window painted; the model part is also timed alone.
// "tick": one download progress tick as the download controller's timer delivers it to the
// catalog (the product's state, its tile, the selection draft), then the window painted.
// Only rounds and ticks whose paint really painted the window are counted; the header line says
// how many did not.
// "first showing": the catalog's first rebuild on the shown window, the step that gives the view
// its entries, then the turns of the message loop until every shown product has its tile; a
// timer called every millisecond times the longest the window waited for its turn.
// "install": an instrument's install completion as the install controller delivers it (the
// inventory takes the latest scan, the catalog restores the product's folder and refreshes its
// tiles); "locations": the catalog's pass setting every product's installed folder.
//
// "memory": the heap the products took at each stage (their model, their pictures as fetched, the
// catalog's lists, the view's tiles), in bytes per product.
//
// Goals: a refresh within a frame (16 ms, all three together), a tick within 1 ms; no step of the
// first showing, no install completion and no locations pass over 16 ms.
//
//   bench_CatalogViewBench [products=1000] [rounds=15]
//
// (The progress-tick goal is stated for 300 tiles: bench_CatalogViewBench 300.)

#include "HeavyCatalogFixture.h"
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/DownloadController.h"
#include "app/ImageLibrary.h"
#include "app/InstallController.h"
#include "app/PluginScanController.h"
#include "app/ProductsController.h"
#include "app/catalog/CatalogController.h"
#include "backend/BackendFacade.h"
#include "backend/JobOutcome.h"
#include "backend/installer/IHelperLifecycle.h"
#include "gui/dialogs/Overlay.h"
#include "gui/settings/UserSettings.h"
#include "platform/DisplayServer.h"
#include "support/DemoCatalog.h"
#include "support/Memory.h"
#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using kestro::bench::heapBytes;
using kestro::bench::median;

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** A service that is already there: the benchmark installs nothing. */
struct PresentService : backend::installer::IHelperLifecycle
{
    bool isInstalled() override { return true; }
    juce::Result install() override { return juce::Result::ok(); }
    juce::Result ensureRunning() override { return juce::Result::ok(); }
    juce::Result shutdown() override { return juce::Result::ok(); }
};

/** Counts its paints: a peer asked to paint while the X server still holds its previous picture
    paints nothing, and such a round would time no paint at all. */
struct CountingWindow : juce::DocumentWindow
{
    CountingWindow() : juce::DocumentWindow ("Catalog", juce::Colours::white, 0) {}

    void paintOverChildren (juce::Graphics&) override { ++paints; }

    int paints = 0;
};

/** Listens to the download controller's ticks; one added before the catalog and one after it
    time the catalog's share of a tick. */
struct TickStamp : DownloadController::Listener
{
    std::function<void()> onTick;

    void onDownloadSucceeded (const kestro::licensing::ProductModel&) override {}
    void onDownloadFailed (const kestro::licensing::ProductModel&, const backend::JobOutcome&) override {}
    void onDownloadProgress (int) override { onTick(); }
};

/** Called every millisecond while running: the longest gap between two of its calls is the
    longest the message thread was held, the window waiting for input or a paint. (A message
    posted again on every turn would not do: the loop handles its messages back to back.) */
struct TurnProbe : juce::Timer
{
    double last = 0.0, longest = 0.0;

    void start()
    {
        last = now();
        startTimer (1);
    }

    void timerCallback() override
    {
        const auto t = now();
        longest = std::max (longest, t - last);
        last = t;
    }
};

/** The tiles the view has made and shows. */
int madeTiles (CatalogView& view)
{
    int count = 0;

    for (auto* section : view.getContent().getSections())
        if (section->isVisible())
            for (const auto& [id, tile] : section->getTiles())
                count += tile->isVisible() ? 1 : 0;

    return count;
}
} // namespace

int main (int argc, char** argv)
{
    const int productCount = argc > 1 ? std::max (3, std::atoi (argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 15;

    const auto root = juce::File::createTempFile ("catalogbench");
    root.createDirectory();
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    root.getChildFile ("home").createDirectory();

    kestro::platform::DisplayServer::prepare();

    {
        juce::ScopedJuceInitialiser_GUI juceInit;

        kestro::test::FakeAccountServer server;
        if (kestro::test::DemoCatalog::serve (server, kestro::test::DemoCatalog::sharedFilesFolder(), productCount).failed())
        {
            std::fprintf (stderr, "could not serve the demo account\n");
            root.deleteRecursively();
            return 1;
        }

        kestro::licensing::ApiClient api ({ server.baseUrl(), 5000 });
        kestro::gui::UserSettings settings;
        backend::BackendFacade::Options options;
        options.makeHelperLifecycle = []
        { return std::make_unique<PresentService>(); };
        backend::BackendFacade facade (api, settings, options);
        PluginInventoryModel inventory;
        PluginScanController scans (facade, inventory);
        ImageLibrary images (api);
        kestro::licensing::ProductsModel products;
        ProductsController productsController (api, products, facade, scans, images);
        DownloadController downloads (facade, settings);
        InstallController installs (facade, inventory, downloads);
        kestro::gui::Overlay overlay;

        auto& store = facade.getStateStore();
        store.load();
        const auto packFolder = root.getChildFile ("packs");
        packFolder.createDirectory();
        bench::fillHeavyState (store, inventory, root, productCount);
        const auto heapBeforeProducts = heapBytes();

        for (auto p : bench::makeProducts (productCount, packFolder))
        {
            p.tileImage = kestro::test::DemoCatalog::manyPictureUrl (server.baseUrl(), (int) products.products.size());
            products.products.push_back (std::make_shared<kestro::licensing::ProductModel> (p));
        }

        const auto heapModel = heapBytes();

        // The store holds the catalog with every installed folder, as the program's load leaves it.
        store.setProducts (products.toVar());

        bool picturesLoaded = false;
        images.loadAllImages (products, [&]
                              { picturesLoaded = true; });

        for (int waited = 0; ! picturesLoaded && waited < 60000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        if (! picturesLoaded)
        {
            std::fprintf (stderr, "the pictures did not arrive\n");
            root.deleteRecursively();
            return 1;
        }

        const auto heapPictures = heapBytes();
        double tickStart = 0.0;
        std::vector<double> tickModelView, tickPaint;
        TickStamp before, after;
        before.onTick = [&]
        { tickStart = now(); };
        downloads.addListener (&before);

        CatalogController catalog (settings, inventory, facade, productsController, products, downloads, installs, images, overlay);
        auto& view = catalog.getView();

        CountingWindow window;
        int unpaintedTicks = 0;

        after.onTick = [&]
        {
            // The view follows the tick on the loop's next turn: brought over here, it is timed.
            catalog.refreshViewNow();
            tickModelView.push_back (now() - tickStart);
            const auto paintsBefore = window.paints;
            const auto start = now();
            view.getPeer()->performAnyPendingRepaintsNow();
            const auto elapsed = now() - start;

            if (window.paints > paintsBefore)
                tickPaint.push_back (elapsed);
            else
                ++unpaintedTicks;
        };
        downloads.addListener (&after);

        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&view, false);
        view.setSize (1265, 900);
        window.setSize (1265, 900);
        window.setVisible (true);

        // The first showing: once the window is on the screen, as the program shows its catalog.
        for (int waited = 0; view.getPeer() == nullptr && waited < 10000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        const auto heapBeforeLists = heapBytes();
        auto firstStart = now();
        catalog.rebuildLists();
        const auto rebuildTime = now() - firstStart;
        const auto heapLists = heapBytes();
        auto viewStart = now();
        catalog.refreshViewNow();
        const auto firstStep = rebuildTime + now() - viewStart;
        firstStart = now() - firstStep;
        const auto firstStepTiles = madeTiles (view);
        const auto shownProducts = catalog.getLists().shown().instruments.size() + catalog.getLists().shown().sounds.size();
        TurnProbe probe;
        probe.start();

        for (int waited = 0; view.hasWaitingTiles() && waited < 120000; waited += 1)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const auto allTiles = now() - firstStart;
        probe.stopTimer();
        const auto heapTiles = heapBytes();

        // Until the window is on the screen and painted once.
        for (int waited = 0; window.paints == 0 && waited < 10000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // The refresh, and its model part alone (what the rebuild does before it gives the view
        // the entries). A round whose paint painted nothing is not counted and is run again.
        std::vector<double> model, refresh, paint;
        int unpaintedRounds = 0;
        FolderContents folders;

        // The fixture's folders were written moments ago, and a folder changed that recently is
        // listed again on every refresh (a change in the same tick would not move its stamp). A
        // user's plug-in and pack folders have settled long before: the rounds start once these have.
        juce::Thread::sleep ((int) (FolderContents::defaultSettleNs / 1000000) + 100);

        while ((int) paint.size() < rounds && unpaintedRounds < rounds * 4)
        {
            auto start = now();
            {
                const auto snapshot = takeTileStateSnapshot (store, &folders);
                int busy = 0;
                for (const auto& p : products.products)
                    busy += resolveProductTileState (*p, inventory, snapshot, false).isBusy() ? 1 : 0;
                juce::ignoreUnused (busy);
            }
            const auto modelTime = now() - start;

            start = now();
            catalog.rebuildLists();
            catalog.refreshViewNow();
            const auto refreshTime = now() - start;

            const auto paintsBefore = window.paints;
            start = now();
            view.repaint();
            view.getPeer()->performAnyPendingRepaintsNow();
            const auto paintTime = now() - start;

            if (window.paints > paintsBefore)
            {
                model.push_back (modelTime);
                refresh.push_back (refreshTime);
                paint.push_back (paintTime);
            }
            else
            {
                ++unpaintedRounds;

                // The repaint left pending is painted once the previous picture is shown.
                for (int waited = 0; window.paints == paintsBefore && waited < 1000; waited += 5)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        if (paint.empty())
        {
            std::fprintf (stderr, "the window never painted in a timed round\n");
            root.deleteRecursively();
            return 1;
        }

        // Install completions of the first instrument, and the locations pass alone.
        std::vector<double> installed, locations;
        const auto& instrument = *products.products.front();

        for (int r = 0; r < rounds; ++r)
        {
            auto start = now();
            catalog.restoreInstalledLocations();
            locations.push_back (now() - start);

            start = now();
            installs.onInstallFinished ("installed", instrument, backend::JobOutcome::succeeded());
            catalog.refreshViewNow();
            installed.push_back (now() - start);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        // The first instrument downloads: its tile is the first in the window.
        const auto& downloading = *products.products.front();
        store.addActiveJob (bench::object ({ { "jobId", "running" }, { "type", "download" }, { "productId", downloading.id }, { "state", "downloading" }, { "progress", 0.0 } }));
        catalog.rebuildLists();
        downloads.onDownloadStarted ("running", downloading, {});

        for (int r = 0; r < rounds * 4; ++r)
        {
            store.updateJob ("running", bench::object ({ { "progress", 100.0 * r / (rounds * 4) } }));
            const auto ticks = tickModelView.size();

            while (tickModelView.size() == ticks)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        downloads.removeListener (&after);
        downloads.removeListener (&before);

        const auto m = median (model), rv = median (refresh), p = median (paint);
        std::printf ("%d products, 20000 history records, %d scanned plug-ins, window 1265 x 900, medians of %d painted rounds "
                     "(%d more painted nothing and were run again; ticks %d, %d of them painted nothing)\n",
                     productCount,
                     inventory.getLatestScan()["results"]["plugins"].size(),
                     (int) paint.size(),
                     unpaintedRounds,
                     (int) tickModelView.size(),
                     unpaintedTicks);
        std::printf ("refresh: model %8.3f ms  view %8.3f ms  paint %8.3f ms  all three %8.3f ms  (goal 16)\n", m, rv - m, p, rv + p);
        std::printf ("tick:    model + view %8.3f ms  paint %8.3f ms  all %8.3f ms  (goal 1)\n",
                     median (tickModelView),
                     median (tickPaint),
                     median (tickModelView) + median (tickPaint));
        std::printf ("first showing: first step %8.3f ms (lists %8.3f ms, view %8.3f ms: %d of %d tiles made)  longest turn after it %8.3f ms  every tile made after %8.3f ms  (goal: steps within 16)\n",
                     firstStep,
                     rebuildTime,
                     firstStep - rebuildTime,
                     firstStepTiles,
                     shownProducts,
                     probe.longest,
                     allTiles);
        std::printf ("memory per product: model %6.0f B  pictures as fetched %6.0f B  lists %6.0f B  tiles %6.0f B\n",
                     (heapModel - heapBeforeProducts) / productCount,
                     (heapPictures - heapModel) / productCount,
                     (heapLists - heapBeforeLists) / productCount,
                     (heapTiles - heapLists) / productCount);
        std::printf ("install completion %8.3f ms  locations pass %8.3f ms  (goal 16 each)\n", median (installed), median (locations));

        window.clearContentComponent();
        overlay.show (nullptr);
    }

    root.deleteRecursively();
    return 0;
}
