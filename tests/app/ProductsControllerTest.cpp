// Loading the catalog: the product list from the account server, stored content
// locations, tile pictures and the scan that may follow; failures and cancels
// on the way.

#include "backend/BackendFacade.h"
#include "backend/JobManager.h"
#include "backend/StateStore.h"
#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;

namespace
{
// Turns each callback into a short string. Joined with "|", the list shows the kind, number and
// order of the events in one comparison, so a second "loaded" or a late "failed" cannot go
// unnoticed.
struct ProductsEvents : ProductsController::Listener
{
    void productsLoaded (ProductsController&,
                         const kestro::licensing::ProductsModel& model) override
    {
        events.add ("loaded " + juce::String ((int) model.products.size()));
    }

    void productsFailed (ProductsController&,
                         const juce::String& message) override
    {
        events.add ("failed " + message);
    }

    juce::StringArray events;
};

// Starts a whole app with a scripted account server for each test, so models, stored locations and
// the server's request log begin fresh every time.
class ProductsLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (app.start().wasOk());
        app.productsController->addListener (&events);
    }

    // The listener must be taken off here: events is declared after app and so is destroyed before
    // it, and the controller would be left with a dangling pointer.
    void TearDown() override { app.productsController->removeListener (&events); }

    // Counts over the server's whole request log, so in a test with several cases the number
    // includes the earlier ones.
    int pictureRequests() const
    {
        int n = 0;

        for (const auto& r : app.server.requests())
            n += r.path.startsWith ("/img/") ? 1 : 0;

        return n;
    }

    // The harness gets a factory that supplies a fake installer service, so these tests never need
    // elevated rights.
    AppHarness app { []
                     {
                         return std::make_shared<kestro::test::FakePrivilegedInstallerService>();
                     } };
    ProductsEvents events;
};
} // namespace

TEST_F (ProductsLoad, LoadsProductsLocationsAndPicturesThenStartsTheScanFirst)
{
    const auto location = app.sandbox.root().getChildFile ("Brass Content");
    // Stored before the load, because the controller is expected to copy known locations into the
    // products as they come in.
    app.facade->getStateStore().setInstalledLocation (DemoCatalog::alphaBrass,
                                                      location.getFullPathName());

    bool scanRunningWhenLoaded = false;
    struct ScanProbe : ProductsController::Listener
    {
        void productsLoaded (ProductsController&,
                             const kestro::licensing::ProductsModel&) override
        {
            // Sampled inside the callback because the order is what counts: after the pump
            // returns, a scan started too late would look the same.
            wasRunning = scans->isScanRunning();
        }
        PluginScanController* scans = nullptr;
        bool wasRunning = false;
    } probe;
    probe.scans = app.scans;
    app.productsController->addListener (&probe);

    // The backend's one worker is held meanwhile: a scan started before the listeners are told
    // still waits in its queue then, however quickly it would have run to its end.
    auto worker = std::make_shared<juce::WaitableEvent>();
    // An ASSERT returns from the test at once. The guard still lets the worker go then, so the app
    // is not torn down around a job that is waiting. The event is shared because the job may
    // outlive this scope.
    const juce::ScopeGuard releaseWorker { [worker]
                                           { worker->signal(); } };
    app.facade->getJobManager().runJob ([worker]
                                        {
                                            // The limit of 60 seconds is well above the 15 the
                                            // load may take, so the worker stays held until it is
                                            // signalled.
                                            worker->wait (60000);
                                            return std::make_pair (juce::Result::ok(), juce::var()); },
                                        {},
                                        "held by the test");

    app.productsController->refreshProducts (true);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.events.isEmpty(); },
                            15000));
    scanRunningWhenLoaded = probe.wasRunning;
    app.productsController->removeListener (&probe);
    // Released now and not at the end of the scope, since the queued scan can only run once the
    // worker is free and the last wait needs it to finish. The guard's second signal does no harm.
    worker->signal();

    EXPECT_EQ (events.events.joinIntoString ("|"), "loaded 13");
    EXPECT_TRUE (scanRunningWhenLoaded)
        << "the scan starts before the listeners hear of the load";
    EXPECT_EQ (app.product (DemoCatalog::alphaBrass).installedLocation,
               location.getFullPathName());
    // The contrast to the line before: a product with nothing stored must not pick up another
    // one's location.
    EXPECT_TRUE (app.product (DemoCatalog::alpha).installedLocation.isEmpty());

    const auto alphaPicture = app.product (DemoCatalog::alpha).tileImage;
    // Checked straight after the load is reported, so the pictures must already be in the library
    // by then, each fetched by a single request.
    EXPECT_NE (app.images->getImage (alphaPicture), app.images->getFallbackImage());
    EXPECT_EQ (app.server.count ("/img/alpha.avif"), 1);

    // Waits the scan out so that it is not still running when the app is taken down.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! app.scans->isScanRunning(); },
                            20000));
}

TEST_F (ProductsLoad, FailuresReachTheListenersAndLeaveTheModel)
{
    struct Case
    {
        const char* name;
        FakeAccountServer::Reply reply;
        const char* expected;
    };

    auto object = new juce::DynamicObject();
    object->setProperty ("message", "boom");

    const Case cases[] = {
        { "500 with a message",
          FakeAccountServer::Reply::json (500, juce::var (object)),
          "failed boom" },
        { "empty body", FakeAccountServer::Reply::empty (200), "failed Invalid response received from server." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        events.events.clear();
        app.server.script ("/wp-json/custom-api/v1/products", c.reply);

        app.productsController->refreshProducts (true);
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! events.events.isEmpty(); },
                                10000));
        // Keeps the loop running a little longer, so that a second report, a picture request or a
        // scan that wrongly follows the failure has time to show.
        pumpFor (100);

        EXPECT_EQ (events.events.joinIntoString ("|"), c.expected);
        // No load has succeeded in this test, so the model was empty before and has to stay so.
        EXPECT_TRUE (app.products.products.empty());
        EXPECT_EQ (pictureRequests(), 0);
        EXPECT_FALSE (app.scans->isScanRunning());
    }
}

TEST_F (ProductsLoad, ACancelledLoadReportsNothing)
{
    struct Case
    {
        const char* name;
        const char* heldPath;
    };

    // Held at the product list, the dropped request is answered with a cancel
    // error object, which must not read as a failed load (that would sign the
    // user out).
    const Case cases[] = {
        { "while the list loads", "/wp-json/custom-api/v1/products" },
        { "while the pictures load", "/img/bravo.png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        events.events.clear();
        // The gate keeps the answer back until it is released, which fixes the moment of the
        // cancel: the request has arrived but has no answer yet.
        auto gate = app.server.hold (c.heldPath);

        app.productsController->refreshProducts (true);
        // Pumped, not blocked: the pictures are asked for from the list's answer on this thread.
        ASSERT_TRUE (pumpUntil ([&]
                                { return gate->arrivals() >= 1; },
                                10000));

        app.productsController->cancel();
        // Released only after the cancel, so the answer reaches a load that has already been
        // dropped. Nothing can be waited for when nothing should happen, hence the fixed 500 ms.
        gate->release();
        pumpFor (500);

        EXPECT_TRUE (events.events.isEmpty()) << events.events.joinIntoString ("|");
        EXPECT_FALSE (app.scans->isScanRunning());
        // The second case needs the product list to be answered before any picture is requested,
        // so the first hold has to be lifted here.
        app.server.unhold (c.heldPath);
    }

    // The next load goes through again.
    app.productsController->refreshProducts (false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.events.isEmpty(); },
                            15000));
    // One event only: neither cancelled load may report late or add its products to this one.
    EXPECT_EQ (events.events.joinIntoString ("|"), "loaded 13");
}

TEST_F (ProductsLoad, AChosenLocationIsStoredOnlyForAKnownProduct)
{
    // The controller compares the id with the loaded products, so the list has to be there first.
    ASSERT_TRUE (app.loadProducts());
    const auto folder = app.sandbox.root().getChildFile ("Choir");

    app.productsController->setInstalledLocation (DemoCatalog::alphaChoir,
                                                  folder.getFullPathName());
    // No product has this id. The call must pass quietly and leave nothing in the store.
    app.productsController->setInstalledLocation (999, folder.getFullPathName());

    EXPECT_EQ (app.product (DemoCatalog::alphaChoir).installedLocation,
               folder.getFullPathName());
    // The location has to be in both places: the model for the current view, the store for the
    // next load. For the unknown id the store answers with a default File, which stands for no
    // location.
    EXPECT_EQ (
        app.facade->getStateStore().getInstalledLocation (DemoCatalog::alphaChoir),
        folder);
    EXPECT_EQ (app.facade->getStateStore().getInstalledLocation (999),
               juce::File());
}
