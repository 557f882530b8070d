// The catalog on the heavy state (see HeavyCatalogFixture.h) through the real controller, its view
// on the desktop at 1265 x 900 (run it under an X server: xvfb-run), every product with a picture
// of its own in every format, fetched from the demo account server on loopback as the program
// does. Prints the medians of the rounds in milliseconds:
//
// "refresh": the controller's rebuild (every product's tile state, all slices at once), the view
// given the entries, then the window painted; and the longest turn of the message loop in a
// refresh left to its slices, as the program runs it.
// "tick": one download progress tick as the download controller's timer delivers it to the
// catalog (the product's state, its tile, the selection draft), then the window painted.
// Only rounds and ticks whose paint really painted the window are counted; the header line says
// how many did not.
// "first showing": the catalog's first rebuild on the shown window as the program's start does
// it (its first slice, the view brought up to the lists), then the turns of the message loop
// until the lists are done, then those until every shown product has its tile, timed one by one:
// the longest of each is the longest the window waited for its turn (after the lists, the turns
// that painted the window apart).
// "install": an instrument's install completion as the install controller delivers it (the
// inventory takes the latest scan, the catalog restores the product's folder and refreshes its
// tiles, the view follows), its longest turn of the message loop; "locations": the catalog's
// pass setting every product's installed folder.
//
// "scroll": one-screen scrolls over the whole catalog whose incoming tiles' pictures are not
// decoded yet, each frame timed on the message thread as a scroll at the display's pace meets
// it: its scroll step, the turns until the window is painted, and those after it until the next
// frame is due (tiles made ahead, pictures landing), the longest of them the frame's time and the
// thread's processor time over all of them. What a frame
// spends: its scroll step, its paint, the rest of its longest turn (pictures landing, timers),
// the status texts its paint laid out; against scrolls back to the screen just shown and forth again,
// frames with nothing new in them (no tile to lay out, no text to shape, no picture to decode):
// what the scroll's own mechanics and the machine cost. Then a few scrolls each after a pause of
// seconds, as a user reading the catalog makes them (KESTRO_BENCH_PAUSES of them, 3 unless set).
// Last, as many frames with nothing of the program's in them, a small panel over the catalog
// repainted at the scroll's pace: what the machine alone costs, and how often it passes 16 ms.
//
// "memory": the heap the products took at each stage (their model, their pictures as fetched, the
// lists' first rebuild alone, the lists and the view's tiles once shown), in bytes per product;
// and the heap in use after the scroll, which holds the drawings kept of the tiles near the view.
//
// Goals: a refresh within a frame (16 ms, all three together), a tick within 1 ms; no step of the
// first showing, no install completion and no locations pass over 16 ms.
//
//   bench_CatalogViewBench [products=1000] [rounds=15] [first-showing]
//
// With KESTRO_BENCH_SHOT set to a file's path, the window after the last pause is written to it
// as a PNG. With KESTRO_BENCH_FRAMES set to a file's path, every scroll frame is written to it, one a line:
// new|known|paused|machine, y, the scroll's start, its longest turn's start, the frame's end (ms on the
// monotonic clock, as `perf record -k mono` stamps its events), frame, step, paint, rest,
// processor time (ms), the paint's start and the longest turn after the paint: what a trace of
// the run is read against. Before
// them, the first showing's turns over 4 ms: showing, whether it painted, its start and end, its
// time, its paint's and the processor time.
//
// (The progress-tick goal is stated for 300 tiles: bench_CatalogViewBench 300. With
// "first-showing", it stops after the first showing, for catalogs whose scrolls and rounds would
// take long.)

#include "HeavyCatalogFixture.h"
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/DownloadController.h"
#include "app/ImageLibrary.h"
#include "app/InstallController.h"
#include "app/PluginScanController.h"
#include "app/ProductsController.h"
#include "app/WindowImageKeeper.h"
#include "app/catalog/CatalogController.h"
#include "app/catalog/CatalogLists.h"
#include "backend/BackendFacade.h"
#include "backend/JobOutcome.h"
#include "backend/installer/IHelperLifecycle.h"
#include "gui/dialogs/Overlay.h"
#include "gui/settings/UserSettings.h"
#include "gui/widgets/TextboxComponent.h"
#include "platform/DisplayServer.h"
#include "platform/ProcessHeap.h"
#include "support/DemoCatalog.h"
#include "support/Memory.h"
#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

using kestro::bench::heapBytes;
using kestro::bench::median;
using kestro::bench::threadCpuMs;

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
    CountingWindow() : juce::DocumentWindow ("Catalog", juce::Colours::white, 0) { setLookAndFeel (&stamp); }
    ~CountingWindow() override { setLookAndFeel (nullptr); }

    void paintOverChildren (juce::Graphics& g) override
    {
        // The keeper's one pixel holds the window's image; it paints nothing a round waits for.
        if (g.getClipBounds().getWidth() <= 1 && g.getClipBounds().getHeight() <= 1)
            return;

        ++paints;
        lastPaint = now() - stamp.paintStart;

        if (stamp.countLayouts)
            layoutsInPaint = stamp.countLayouts() - stamp.layoutsAtStart;
    }

    /** The peer asks the window's look for the context of each paint: the paint's start. */
    struct Stamp : juce::LookAndFeel_V4
    {
        std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image, juce::Point<int> origin, const juce::RectangleList<int>& clip) override
        {
            layoutsAtStart = countLayouts ? countLayouts() : 0;
            paintStart = now();
            return juce::LookAndFeel_V4::createGraphicsContext (image, origin, clip);
        }

        std::function<int()> countLayouts; // laid out so far, counted outside the paint's time
        int layoutsAtStart = 0;
        double paintStart = 0.0;
    };

    Stamp stamp;
    int paints = 0;
    double lastPaint = 0.0; // the window's last paint, in ms
    int layoutsInPaint = 0; // what the last paint laid out
};

/** Fills itself and does nothing else: a frame with nothing of the program's in it. */
struct PlainPanel : juce::Component
{
    PlainPanel() { setOpaque (true); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll ((shade = ! shade) ? juce::Colours::darkgrey : juce::Colours::grey);
    }

    bool shade = false;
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

/** Turns the message loop while the condition holds, each call handling what is due within a
    millisecond: a call lasts about as long as the longest message it handled (timers due
    together are called in one message), which is how long the window waited for input or a
    paint. Returns the longest call. */
double turnWhile (const std::function<bool()>& condition, int limitMs = 120000, double* longestStart = nullptr)
{
    double longest = 0.0;
    const auto end = now() + limitMs;

    while (condition() && now() < end)
    {
        const auto start = now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        if (now() - start > longest)
        {
            longest = now() - start;

            if (longestStart != nullptr)
                *longestStart = start;
        }
    }

    return longest;
}

/** Hears the install controller's completions. */
struct CompletionStamp : InstallController::Listener
{
    std::function<void()> onCompleted;

    void onInstallCompleted (const backend::JobOutcome&, const kestro::licensing::ProductModel&) override { onCompleted(); }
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

/** The made tiles that reach into the content's ys. */
std::vector<ProductTile*> tilesIn (CatalogView& view, juce::Range<int> ys)
{
    std::vector<ProductTile*> result;

    for (auto* section : view.getContent().getSections())
        if (section->isVisible())
            for (const auto& [id, tile] : section->getTiles())
                if (tile->isVisible() && ys.intersects ({ section->getY() + tile->getY(), section->getY() + tile->getBottom() }))
                    result.push_back (tile.get());

    return result;
}

/** How many times the tiles' status texts were laid out so far (read from the component tree,
    which lays no tile out). */
int statusLayouts (const std::vector<ProductTile*>& tiles)
{
    int count = 0;

    for (auto* tile : tiles)
        for (auto* child : tile->getChildren())
            if (auto* text = dynamic_cast<kestro::gui::TextboxComponent*> (child))
                count += text->getLayoutCount();

    return count;
}

/** One scroll frame, what it spent and the same screen painted again after it. */
struct Frame
{
    int y = 0;
    double start = 0.0, longestStart = 0.0, end = 0.0;
    double frame = 0.0, step = 0.0, paint = 0.0, rest = 0.0;
    double between = 0.0; // the longest turn after the paint, until the next frame is due
    double paintStart = 0.0;
    double cpu = 0.0; // the message thread's own processor time from the scroll until the next frame is due
    int layouts = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const int productCount = argc > 1 ? std::max (3, std::atoi (argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 15;
    const bool firstShowingOnly = argc > 3 && juce::String (argv[3]) == "first-showing";

    const auto root = juce::File::createTempFile ("catalogbench");
    root.createDirectory();
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    root.getChildFile ("home").createDirectory();

    kestro::platform::DisplayServer::prepare();
    // As the program's heap: a large block freed (a dropped picture copy) goes back at once.
    kestro::platform::ProcessHeap::returnLargeBlocksWhenFreed();

    {
        juce::ScopedJuceInitialiser_GUI juceInit;

        kestro::test::FakeAccountServer::Options serving;
        serving.keepAlive = true; // as the demo server runs
        kestro::test::FakeAccountServer server (serving);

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
        const WindowImageKeeper imageKeeper (window);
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

        // The lists' first rebuild alone, on an inventory of its own that has read no preset
        // library yet: the bytes it keeps (the entries, the scan's index, the libraries' titles).
        double heapListsPerProduct = 0.0;
        {
            PluginInventoryModel cold;
            cold.setScanResults (inventory.getLatestScan(), {});
            FolderContents coldFolders;
            const auto heapBeforeLists = heapBytes();
            CatalogLists lists (products);
            const auto snapshot = takeTileStateSnapshot (store, &coldFolders);
            lists.rebuild ([&] (const kestro::licensing::ProductModel& p)
                           { return resolveProductTileState (p, cold, snapshot, false); });
            heapListsPerProduct = (heapBytes() - heapBeforeLists) / productCount;
        }

        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&view, false);
        view.setSize (1265, 900);
        window.setSize (1265, 900);
        window.setVisible (true);

        // The first showing: once the window is on the screen and painted, as the program shows its
        // catalog. Its loading screen paints until then, so the window's backing image is at hand
        // (the peer lets an image go after seconds without a paint, and making it again is the
        // X server's and the kernel's work, not the catalog's).
        for (int waited = 0; (view.getPeer() == nullptr || window.paints == 0) && waited < 10000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        auto* frameLog = std::getenv ("KESTRO_BENCH_FRAMES") != nullptr ? std::fopen (std::getenv ("KESTRO_BENCH_FRAMES"), "w") : nullptr;

        // The first showing, as the program's start does it: the rebuild's first slice and the
        // view brought up to the lists at once, the rest on later turns of the message loop.
        const auto heapBeforeShowing = heapBytes();
        // Each turn counted in the lists' part until the turn in which their last slice ran, in
        // the view's part from then on (a turn may run the last slice and the view's step both).
        bool listsRebuilt = false;
        double firstStart = 0.0;
        double listsDone = 0.0, longestListsTurn = 0.0, longestViewTurn = 0.0, longestViewTurnPainting = 0.0, paintOfLongest = 0.0;
        // The same turns by the message thread's own processor time: on a loaded machine a turn
        // also waits for a processor, which is not the program's work.
        double mostCpuLists = 0.0, mostCpuView = 0.0, mostCpuPainting = 0.0;
        catalog.onListsRebuilt = [&]
        {
            listsRebuilt = true;
            listsDone = now() - firstStart;
        };
        firstStart = now();
        catalog.rebuildLists();
        catalog.refreshViewNow();
        const auto firstStep = now() - firstStart;
        const auto firstStepTiles = madeTiles (view);

        // Then the view takes the entries and makes their tiles: until every shown product has
        // its tile and nothing of the view's intake is left for a later turn.
        int shownProducts = -1;
        const auto showing = [&]
        {
            if (! listsRebuilt)
                return true;

            if (shownProducts < 0)
                shownProducts = catalog.getLists().shown().instruments.size() + catalog.getLists().shown().sounds.size();

            return view.hasWaitingTiles() || madeTiles (view) < shownProducts;
        };

        for (const auto end = now() + 600000; showing() && now() < end;)
        {
            // The view's own steps apart from the turns that painted the window (its pictures
            // decoded, the window sent to the X server).
            const auto start = now();
            const auto cpuStart = threadCpuMs();
            const auto paintsBefore = window.paints;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const auto cpu = threadCpuMs() - cpuStart;
            auto& mostCpu = ! listsRebuilt ? mostCpuLists : window.paints > paintsBefore ? mostCpuPainting
                                                                                         : mostCpuView;
            mostCpu = std::max (mostCpu, cpu);
            auto& longest = ! listsRebuilt ? longestListsTurn : window.paints > paintsBefore ? longestViewTurnPainting
                                                                                             : longestViewTurn;
            const auto turn = now() - start;

            if (&longest == &longestViewTurnPainting && turn > longest)
                paintOfLongest = window.lastPaint;

            if (frameLog != nullptr && turn > 4.0)
                std::fprintf (frameLog, "showing %d %.3f %.3f %.3f %.3f %.3f\n", window.paints > paintsBefore ? 1 : 0, start, start + turn, turn, window.paints > paintsBefore ? window.lastPaint : 0.0, cpu);

            longest = std::max (longest, turn);
        }

        catalog.onListsRebuilt = nullptr;
        const auto allTiles = now() - firstStart;
        const auto heapShown = heapBytes();
        const auto printFirstShowing = [&]
        {
            std::printf ("first showing, the message thread's own processor time: the most of a turn while the lists rebuild %8.3f ms  after the lists are done %8.3f ms  "
                         "(one that painted %8.3f ms)\n",
                         mostCpuLists,
                         mostCpuView,
                         mostCpuPainting);
            std::printf ("first showing: first step %8.3f ms (%d of %d tiles made)  longest turn while the lists rebuild %8.3f ms  "
                         "longest turn after the lists are done %8.3f ms (one that painted %8.3f ms, its paint %8.3f ms)  lists done after %8.3f ms  every tile made after %8.3f ms  (goal: steps within 16)\n",
                         firstStep,
                         firstStepTiles,
                         shownProducts,
                         longestListsTurn,
                         longestViewTurn,
                         longestViewTurnPainting,
                         paintOfLongest,
                         listsDone,
                         allTiles);
        };

        if (firstShowingOnly)
        {
            std::printf ("%d products, window 1265 x 900\n", productCount);
            printFirstShowing();
            std::printf ("memory per product: lists and tiles shown %6.0f B\n", (heapShown - heapBeforeShowing) / productCount);
            if (frameLog != nullptr)
                std::fclose (frameLog);
            window.clearContentComponent();
            overlay.show (nullptr);
            root.deleteRecursively();
            return 0;
        }

        // Until the window is on the screen and painted once.
        for (int waited = 0; window.paints == 0 && waited < 10000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // The refresh, and its model part alone (what the rebuild does before it gives the view
        // the entries). A round whose paint painted nothing is not counted and is run again.
        std::vector<double> model, refresh, paint;
        int unpaintedRounds = 0;

        // The fixture's folders were written moments ago, and a folder changed that recently is
        // listed again on every refresh (a change in the same tick would not move its stamp). A
        // user's plug-in and pack folders have settled long before: the rounds start once these have.
        juce::Thread::sleep ((int) (FolderContents::defaultSettleNs / 1000000) + 100);

        while ((int) paint.size() < rounds && unpaintedRounds < rounds * 4)
        {
            // Every slice of the rebuild at once, then the view's step.
            auto start = now();
            catalog.rebuildLists();
            catalog.finishRebuildNow();
            const auto modelTime = now() - start;

            start = now();
            catalog.refreshViewNow();
            const auto refreshTime = modelTime + now() - start;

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

        // Refreshes as the program runs them: the first slice at the call, the rest and the
        // view's step on later turns; the longest turn of each.
        std::vector<double> refreshTurns;

        for (int r = 0; r < rounds; ++r)
        {
            const auto start = now();
            catalog.rebuildLists();
            const auto firstSlice = now() - start;
            const auto longest = turnWhile ([&]
                                            { return catalog.isRebuilding(); });
            // The view's step, on a turn after the last slice.
            const auto rebuilt = now();
            const auto viewStep = turnWhile ([&]
                                             { return now() - rebuilt < 30; });
            refreshTurns.push_back (std::max ({ firstSlice, longest, viewStep }));
        }

        // Install completions of the first instrument, and the locations pass alone.
        std::vector<double> installed, installedAll, locations;
        const auto& instrument = *products.products.front();

        for (int r = 0; r < rounds; ++r)
        {
            auto start = now();
            catalog.restoreInstalledLocations();
            locations.push_back (now() - start);

            // The completion's steps: the notice, the latest scan taken on a thread of its own,
            // the inventory and the tiles following on a later turn, the view on the next.
            bool completed = false;
            CompletionStamp stamp;
            stamp.onCompleted = [&]
            { completed = true; };
            installs.addListener (&stamp);
            start = now();
            installs.onInstallFinished ("installed", instrument, backend::JobOutcome::succeeded());
            const auto notice = now() - start;
            auto longest = turnWhile ([&]
                                      { return ! completed; });
            const auto heard = now();
            installedAll.push_back (heard - start);
            longest = std::max (longest, turnWhile ([&]
                                                    { return now() - heard < 20; }));
            installs.removeListener (&stamp);
            installed.push_back (std::max (notice, longest));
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

        // One-screen scrolls from the top to the bottom, each frame the scroll and its paint,
        // then the loop's turns until the next frame is due (decoded pictures land meanwhile).
        // The decoded copies kept cover a few screens: the tiles coming in have none yet.
        std::vector<double> frames;
        int unpaintedFrames = 0;
        auto& viewport = view.getViewport();
        viewport.setViewPosition (0, 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const auto screen = std::max (1, viewport.getViewHeight());
        const auto bottom = view.getContent().getHeight() - screen;

        // The tiles of the screen a frame shows, found before it: its paint counts their layouts.
        std::vector<ProductTile*> frameTiles;
        const char* frameKind = "new";
        window.stamp.countLayouts = [&]
        { return statusLayouts (frameTiles); };

        // A frame: its own step (a scroll, a repaint), then the loop's turns until the window is
        // painted (the X server may still show the previous frame): the longest step is the
        // frame's. Nothing when it is not painted within a second.
        const auto timeFrame = [&] (int y, const std::function<void()>& step) -> std::optional<Frame>
        {
            Frame f;
            f.y = y;
            const auto paintsBefore = window.paints;
            const auto cpuStart = threadCpuMs();
            const auto start = now();
            f.start = start;
            step();
            f.step = now() - start;
            const auto longest = turnWhile ([&]
                                            { return window.paints == paintsBefore; },
                                            1000,
                                            &f.longestStart);
            f.end = now();

            if (window.paints == paintsBefore)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
                return std::nullopt;
            }

            f.paint = window.lastPaint;
            f.paintStart = window.stamp.paintStart;
            f.rest = std::max (0.0, longest - f.paint);
            f.layouts = window.layoutsInPaint;

            // The turns until the next frame is due are the frame's too: what the view does after
            // the paint (tiles made ahead, pictures landing) holds a scroll at the display's pace
            // from its next step, so its longest turn counts, and the processor time runs on to it.
            const auto paced = now();
            double betweenStart = 0.0;
            f.between = turnWhile ([&]
                                   { return now() - paced < 16.0; },
                                   1000,
                                   &betweenStart);
            f.cpu = threadCpuMs() - cpuStart;
            f.frame = std::max ({ f.step, longest, f.between });

            if (f.between > std::max (f.step, longest))
                f.longestStart = betweenStart;

            if (frameLog != nullptr)
                std::fprintf (frameLog, "%s %d %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", frameKind, y, f.start, f.longestStart, f.end, f.frame, f.step, f.paint, f.rest, f.cpu, f.paintStart, f.between);
            return f;
        };

        const auto scrollTo = [&] (int y)
        {
            frameTiles = tilesIn (view, { y, y + screen });
            const auto f = timeFrame (y, [&]
                                      { viewport.setViewPosition (0, y); });

            if (! f.has_value())
                ++unpaintedFrames;

            return f;
        };

        std::vector<Frame> scrolls;
        std::vector<double> knownFrames, knownCpu;

        for (int y = screen; y <= bottom; y += screen)
        {
            frameKind = "new";
            const auto f = scrollTo (y);
            frameKind = "known";

            if (! f.has_value())
                continue;

            frames.push_back (f->frame);

            // Back to the screen before and here again: frames with nothing new in them, whose
            // tiles are laid out, their texts shaped and their pictures decoded. What such a
            // frame costs is the scroll's own mechanics and the machine.
            for (const auto known : { y - screen, y })
                if (const auto k = scrollTo (known); k.has_value())
                {
                    knownFrames.push_back (k->frame);
                    knownCpu.push_back (k->cpu);
                }

            scrolls.push_back (*f);
        }

        // What the scroll leaves held: the tiles' kept drawings and spare images among it.
        const auto heapAfterScroll = kestro::bench::HeapFigures::now().inUse;

        // Scrolls after the user has paused: the window has painted nothing for a few seconds.
        std::vector<double> afterPause, afterPauseCpu;

        const int pauses = std::getenv ("KESTRO_BENCH_PAUSES") != nullptr ? std::atoi (std::getenv ("KESTRO_BENCH_PAUSES")) : 3;
        for (int pause = 1; pause <= pauses; ++pause)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (4000);
            frameKind = "paused";

            if (const auto f = scrollTo (std::min (bottom, pause * 7 * screen)); f.has_value())
            {
                afterPause.push_back (f->frame);
                afterPauseCpu.push_back (f->cpu);
            }
        }

        // The same frames with nothing of the program's in them: a small opaque panel over the
        // catalog repainted, paced as the scroll, once the pictures the pauses let decode have
        // landed. What passes 16 ms here is the machine's (its processors, the X server), the
        // floor the scroll's frames are read against.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (4000);

        // With KESTRO_BENCH_SHOT set to a file's path, the window as the last pause left it, its
        // pictures landed: what a look at the catalog at this size is made from.
        if (const auto* shot = std::getenv ("KESTRO_BENCH_SHOT"); shot != nullptr)
        {
            juce::FileOutputStream out { juce::File (shot) };
            juce::PNGImageFormat png;

            if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk() || ! png.writeImageToStream (window.createComponentSnapshot (window.getLocalBounds()), out))
                std::fprintf (stderr, "could not write %s\n", shot);
        }

        window.stamp.countLayouts = nullptr;
        frameKind = "machine";
        std::vector<double> machineFrames, machineCpu;
        {
            PlainPanel panel;
            window.addAndMakeVisible (panel);
            panel.setBounds (100, 100, 300, 200);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

            for (size_t i = 0; i < frames.size() + knownFrames.size(); ++i)
                if (const auto f = timeFrame (-1, [&]
                                              { panel.repaint(); });
                    f.has_value())
                {
                    machineFrames.push_back (f->frame);
                    machineCpu.push_back (f->cpu);
                }
        }

        if (frameLog != nullptr)
            std::fclose (frameLog);

        const auto slowFrames = std::count_if (frames.begin(), frames.end(), [] (double f)
                                               { return f > 16.0; });
        std::vector<double> scrollSteps, scrollPaints, scrollCpu;
        int scrollLayouts = 0;

        for (const auto& f : scrolls)
        {
            scrollCpu.push_back (f.cpu);
            scrollSteps.push_back (f.step);
            scrollPaints.push_back (f.paint);
            scrollLayouts += f.layouts;
        }

        const auto over16 = [] (const std::vector<double>& v)
        { return (int) std::count_if (v.begin(), v.end(), [] (double f)
                                      { return f > 16.0; }); };
        const auto worst = [] (const std::vector<double>& v)
        { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
        const auto slowKnown = std::count_if (knownFrames.begin(), knownFrames.end(), [] (double f)
                                              { return f > 16.0; });
        auto worstFirst = scrolls;
        std::sort (worstFirst.begin(), worstFirst.end(), [] (const Frame& a, const Frame& b)
                   { return a.frame > b.frame; });
        worstFirst.resize (std::min<size_t> (worstFirst.size(), 5));

        const auto m = median (model), rv = median (refresh), p = median (paint);
        std::printf ("%d products, 20000 history records, %d scanned plug-ins, window 1265 x 900, medians of %d painted rounds "
                     "(%d more painted nothing and were run again; ticks %d, %d of them painted nothing)\n",
                     productCount,
                     inventory.getLatestScan()["results"]["plugins"].size(),
                     (int) paint.size(),
                     unpaintedRounds,
                     (int) tickModelView.size(),
                     unpaintedTicks);
        std::printf ("refresh: tile states %8.3f ms  view %8.3f ms  paint %8.3f ms  all three %8.3f ms;  longest turn of a sliced refresh %8.3f ms  (goal 16 a turn)\n", m, rv - m, p, rv + p, median (refreshTurns));
        std::printf ("tick:    model + view %8.3f ms  paint %8.3f ms  all %8.3f ms  (goal 1)\n",
                     median (tickModelView),
                     median (tickPaint),
                     median (tickModelView) + median (tickPaint));
        printFirstShowing();
        std::printf ("memory per product: model %6.0f B  pictures as fetched %6.0f B  lists (first rebuild alone) %6.0f B  lists and tiles shown %6.0f B\n",
                     (heapModel - heapBeforeProducts) / productCount,
                     (heapPictures - heapModel) / productCount,
                     heapListsPerProduct,
                     (heapShown - heapBeforeShowing) / productCount);
        std::printf ("scroll with undecoded pictures: %d one-screen scrolls painted (%d more not painted within a second), frame median %8.3f ms  worst %8.3f ms  over 16 ms: %d  (goal: none)\n",
                     (int) frames.size(),
                     unpaintedFrames,
                     median (frames),
                     frames.empty() ? 0.0 : *std::max_element (frames.begin(), frames.end()),
                     (int) slowFrames);
        std::printf ("  its frames: scroll step median %8.3f ms  paint median %8.3f ms  worst %8.3f ms;  status texts laid out in their paints %d;  heap in use after it (large blocks included) %6.1f MiB\n",
                     median (scrollSteps),
                     median (scrollPaints),
                     scrollPaints.empty() ? 0.0 : *std::max_element (scrollPaints.begin(), scrollPaints.end()),
                     scrollLayouts,
                     heapAfterScroll / (1024.0 * 1024.0));
        std::printf ("  the message thread's own processor time in a frame (the rest of a frame it waited: for a processor, the X server, a lock): new screens median %8.3f ms  worst %8.3f ms  over 16 ms: %d;  screens just shown median %8.3f ms  worst %8.3f ms  over 16 ms: %d\n",
                     median (scrollCpu),
                     worst (scrollCpu),
                     over16 (scrollCpu),
                     median (knownCpu),
                     worst (knownCpu),
                     over16 (knownCpu));
        std::printf ("  scrolls back to a screen just shown (nothing new in them): frame median %8.3f ms  worst %8.3f ms  over 16 ms: %d of %d\n",
                     median (knownFrames),
                     knownFrames.empty() ? 0.0 : *std::max_element (knownFrames.begin(), knownFrames.end()),
                     (int) slowKnown,
                     (int) knownFrames.size());

        std::printf ("  scrolls after a pause of 4 s: frames");
        for (size_t i = 0; i < afterPause.size(); ++i)
            std::printf (" %8.3f ms (processor %7.3f)", afterPause[i], afterPauseCpu[i]);
        std::printf ("  (goal 16 each)\n");

        for (const auto& f : worstFirst)
            std::printf ("  a worst frame at y %6d: %8.3f ms: step %7.3f, paint %7.3f, the rest of its longest turn %7.3f, the longest turn after its paint %7.3f;  processor time %7.3f ms;  %d status texts laid out in its paint\n", f.y, f.frame, f.step, f.paint, f.rest, f.between, f.cpu, f.layouts);
        std::printf ("frames with nothing of the program's in them (a small panel over the catalog repainted, paced as the scroll): %d painted, frame median %8.3f ms  worst %8.3f ms  over 16 ms: %d;  the message thread's own processor time median %8.3f ms  worst %8.3f ms  (what the machine alone costs)\n",
                     (int) machineFrames.size(),
                     median (machineFrames),
                     worst (machineFrames),
                     over16 (machineFrames),
                     median (machineCpu),
                     worst (machineCpu));

        std::printf ("install completion: longest step %8.3f ms (completed after %8.3f ms)  locations pass %8.3f ms  (goal 16 each)\n", median (installed), median (installedAll), median (locations));

        window.clearContentComponent();
        overlay.show (nullptr);
    }

    root.deleteRecursively();
    return 0;
}
