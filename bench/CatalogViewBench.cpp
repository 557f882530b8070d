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
//
// Goals: a refresh within a frame (16 ms, all three together), a tick within 1 ms.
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
#include "backend/installer/IHelperLifecycle.h"
#include "gui/dialogs/Overlay.h"
#include "gui/settings/UserSettings.h"
#include "platform/DisplayServer.h"
#include "support/DemoCatalog.h"
#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

        for (auto p : bench::makeProducts (productCount, packFolder))
        {
            p.tileImage = kestro::test::DemoCatalog::manyPictureUrl (server.baseUrl(), (int) products.products.size());
            products.products.push_back (std::make_shared<kestro::licensing::ProductModel> (p));
        }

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
        catalog.rebuildLists();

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

        window.clearContentComponent();
        overlay.show (nullptr);
    }

    root.deleteRecursively();
    return 0;
}
