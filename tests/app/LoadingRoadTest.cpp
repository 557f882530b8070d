// The loading road over the real session against the demo account on loopback: every step from
// the sign-in to the catalog, and every place the road stops.
#include "app/LoadingRoad.h"
#include "app/Screen.h"
#include "backend/BackendFacade.h"
#include "backend/JobRecord.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "platform/Identity.h"
#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/HeldCatalogWorker.h"
#include "support/Pump.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using kestro::test::AppHarness;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::pumpUntil;
using Step = LoadingRoad::Step;

namespace
{
/** What the road asked the window to show, in order. */
struct Shown : LoadingRoad::Display
{
    // The comma runs both parts in turn: the latest screen is kept for direct checks, and the log
    // keeps the order among the other calls.
    void showScreen (int id) override { screen = id, log.add ("screen " + Screen::nameOf (id)); }
    // Kept out of the log, so a change of loading text does not disturb the comparisons of the
    // whole log.
    void showLoadingMessage (const juce::String& text) override { message = text; }
    void showLoginError (const juce::String& text) override { loginError = text, log.add ("login error"); }
    void showAlert (const juce::String& text) override { alerts.add (text), log.add ("alert"); }
    void showScanFinishing() override { log.add ("scan finishing"); }
    void closeScanDialog() override { log.add ("close scan dialog"); }
    void closeDialogs() override { log.add ("close dialogs"); }

    // Stays at -1 until the road first asks for a screen.
    int screen = -1;
    juce::String message, loginError;
    juce::StringArray alerts, log;
};

const juce::String productsPath = "/wp-json/custom-api/v1/products", ordersPath = "/wp-json/custom-api/v1/orders",
                   subscriptionsPath = "/wp-json/custom-api/v1/subscriptions";

/** A session on the demo account's server with its road, shown nowhere but in a record. */
struct Walk
{
    // The body runs once all members exist, so the server has its files before a test can send a
    // request. A failure is only recorded here, since the fatal assertions of GoogleTest cannot be
    // used in a constructor.
    explicit Walk (int extraProducts = 0) { EXPECT_TRUE (DemoCatalog::serve (app.server, DemoCatalog::sharedFilesFolder(), extraProducts).wasOk()); }

    /** Started, on the login screen (nothing stored), then signed in with the password. */
    bool startAndSignIn (const juce::String& password = "demo")
    {
        road.start();

        // Both are waited for, because a sign-in sent before the scan controller is initialised
        // would stop at the stored state step first.
        if (! pumpUntil ([&]
                         { return shown.screen == Screen::login && app.session.scanController.isInitialised(); },
                         10000))
            return false;

        road.signIn ("demo", password);
        return true;
    }

    // Looks at the current step from time to time and keeps no record of those passed. A step that
    // begins and ends between two looks is missed, so tests that want to see one in between hold
    // back a server reply or a worker.
    bool reaches (Step step, int timeoutMs = 30000)
    {
        return pumpUntil ([&]
                          { return road.getStep() == step; },
                          timeoutMs);
    }

    // A product that is not in the list counts as not owned, so false alone does not prove that
    // the product was loaded.
    bool owns (int id) const
    {
        const auto product = app.products.findById (id);
        return product != nullptr && product->owned;
    }

    int orderRequests() const { return app.server.count (ordersPath); }

    // The order of these members matters: the app's factory reads the service, and the road refers
    // to the session and to the display. Being last, the road is destroyed first, while both still
    // exist.
    std::shared_ptr<kestro::test::FakePrivilegedInstallerService> service = std::make_shared<kestro::test::FakePrivilegedInstallerService>();
    AppHarness app { [this]
                     { return service; } };
    Shown shown;
    LoadingRoad road { app.session, shown };
};

} // namespace

TEST (LoadingRoad, WalksEveryStepToTheCatalog)
{
    Walk walk;
    auto& app = walk.app;
    auto& road = walk.road;
    auto& shown = walk.shown;

    // Signed in before the stored state has loaded: the road waits for it.
    road.signIn ("demo", "demo");
    ASSERT_TRUE (walk.reaches (Step::storedState));
    EXPECT_EQ (shown.screen, Screen::loading);
    EXPECT_EQ (shown.message, "Loading products...");

    // Held before the stored state is let in. Otherwise the products could arrive before the test
    // had looked at their step.
    const auto products = app.server.hold (productsPath);
    app.session.scanController.initialize();
    ASSERT_TRUE (walk.reaches (Step::products));
    ASSERT_TRUE (products->waitUntilHeld (1));

    // Nothing stored: a full scan follows the products, then the account lists.
    const auto orders = app.server.hold (ordersPath);
    // Lifting the hold comes first, so that requests still to come pass freely; the release then
    // answers the one already waiting.
    app.server.unhold (productsPath);
    products->release();
    ASSERT_TRUE (walk.reaches (Step::accountLists));
    EXPECT_TRUE (app.inventory.getLatestScan().isObject()) << "the scan ran";
    EXPECT_EQ (shown.message, "Restoring purchases...");
    // The products are loaded by now, but ownership comes from the account lists: Alpha is unowned
    // here and owned once the catalog is reached.
    EXPECT_FALSE (walk.owns (DemoCatalog::alpha)) << "no ownership before the lists";

    app.server.unhold (ordersPath);
    orders->release();
    ASSERT_TRUE (walk.reaches (Step::catalog));
    EXPECT_EQ (shown.screen, Screen::catalog);
    EXPECT_EQ (shown.message, "");
    EXPECT_TRUE (shown.alerts.isEmpty()) << shown.alerts.joinIntoString ("\n");
    EXPECT_TRUE (walk.owns (DemoCatalog::alpha)) << "by an order";
    EXPECT_TRUE (walk.owns (DemoCatalog::charlie)) << "by a subscription";
    EXPECT_FALSE (app.session.catalogController.getLists().getInstrumentEntries().isEmpty());
    EXPECT_EQ (walk.orderRequests(), 1);

    // A Refresh walks the road again from the products, always with a scan, without leaving
    // the catalog screen.
    shown.log.clear();
    road.refresh();
    // Checked without pumping: refresh() itself sets the step back before it returns.
    EXPECT_EQ (road.getStep(), Step::products);
    ASSERT_TRUE (walk.reaches (Step::catalog));
    // The log was cleared just before, so these three entries are all the second walk showed. No
    // "screen loading" is among them, and the scan comes before the catalog.
    EXPECT_EQ (shown.log.joinIntoString (", "), "scan finishing, close scan dialog, screen catalog");
    EXPECT_EQ (walk.orderRequests(), 2);
}

TEST (LoadingRoad, ALongCatalogComesOnScreenOnlyWithItsLists)
{
    Walk walk { 800 };
    const auto orders = walk.app.server.hold (ordersPath);
    ASSERT_TRUE (walk.startAndSignIn());
    ASSERT_TRUE (walk.reaches (Step::accountLists));

    // Its lists take slices on later turns, with the loading screen kept meanwhile. They start
    // from a snapshot the catalog's worker takes, held here: a rebuild done within one look at
    // the road would leave no turn to see.
    kestro::test::HeldCatalogWorker held;
    walk.app.server.unhold (ordersPath);
    orders->release();
    ASSERT_TRUE (walk.reaches (Step::lists));
    // The step alone would not show that work is still pending; the controller has to report the
    // rebuild as well.
    EXPECT_TRUE (walk.app.session.catalogController.isRebuilding());
    EXPECT_EQ (walk.shown.screen, Screen::loading);
    ASSERT_TRUE (held.release());

    ASSERT_TRUE (walk.reaches (Step::catalog));
    EXPECT_EQ (walk.shown.screen, Screen::catalog);
    EXPECT_GT (walk.app.session.catalogController.getLists().getInstrumentEntries().size(), 200) << "the extra instruments too";
}

TEST (LoadingRoad, StopsWhereTheAccountFails)
{
    // One way to fail and the place where the road must come to rest. An empty path scripts no
    // reply, which leaves the password as the only cause, and the status is then unused.
    struct Case
    {
        const char* name;
        const char* password;
        juce::String failingPath;
        int status;
        Step step;
        int screen;
        juce::StringArray alerts;
        bool loginError;
    };

    const auto message = juce::JSON::parse (R"({"message":"boom"})");
    const auto ordersText = LoadingRoad::accountListFailedText (kestro::licensing::AccountLists::List::orders);
    const auto subscriptionsText = LoadingRoad::accountListFailedText (kestro::licensing::AccountLists::List::subscriptions);

    // A failed product list sends the user back to the sign-in, while a failed account list costs
    // one alert and the catalog still opens. The account lists fail with status 200: the body is
    // an object with a message rather than a list, so success of the request alone must not be
    // taken for an answer.
    const Case cases[] = {
        { "sign-in refused", "wrong", {}, 0, Step::signIn, Screen::login, {}, true },
        { "products fail", "demo", productsPath, 500, Step::signIn, Screen::login, { LoadingRoad::productsFailedText }, false },
        { "orders fail", "demo", ordersPath, 200, Step::catalog, Screen::catalog, { ordersText }, false },
        { "subscriptions fail", "demo", subscriptionsPath, 200, Step::catalog, Screen::catalog, { subscriptionsText }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built anew for each case, so that alerts, request counts and scripted replies do not
        // carry over.
        Walk walk;

        if (c.failingPath.isNotEmpty())
            walk.app.server.script (c.failingPath, FakeAccountServer::Reply::json (c.status, message));

        ASSERT_TRUE (walk.startAndSignIn (c.password));
        // The login screen is already up before the sign-in, so for the first two cases it proves
        // nothing. The number of alerts and the login error are what show that the answer has
        // come.
        ASSERT_TRUE (pumpUntil ([&]
                                { return walk.road.getStep() == c.step && walk.shown.screen == c.screen && walk.shown.alerts.size() == c.alerts.size()
                                         && walk.shown.loginError.isNotEmpty() == c.loginError; },
                                30000));
        // Gives a second alert or a further step time to appear, so the checks below see where the
        // road stays and not just a point it passes.
        kestro::test::pumpFor (300);

        EXPECT_EQ (walk.road.getStep(), c.step);
        EXPECT_EQ (walk.shown.screen, c.screen);
        EXPECT_EQ (walk.shown.alerts, c.alerts);
        EXPECT_EQ (walk.shown.message, "");

        if (c.step == Step::signIn)
        {
            EXPECT_TRUE (walk.app.session.user.email.isEmpty()) << "signed out in memory";
            // The road ended before the account lists, so it must not have asked for the orders.
            EXPECT_EQ (walk.orderRequests(), 0);
        }
        else
        {
            EXPECT_FALSE (walk.app.session.catalogController.getLists().getInstrumentEntries().isEmpty()) << "the catalog is built all the same";
        }
    }
}

TEST (LoadingRoad, AStoppedScanLeavesTheCatalogAsItWas)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the fixture plug-in was not built";

    Walk walk;
    // Put in place before the sign-in, as the scan that follows it has to come upon this plug-in.
    // The one that hangs keeps the scan running long enough to be cancelled.
    kestro::test::Vst3Fixtures::make (walk.app.sandbox.kind ("vst3"), "Alpha", kestro::test::Vst3Fixtures::Variant::hang);
    ASSERT_TRUE (walk.startAndSignIn());
    ASSERT_TRUE (walk.reaches (Step::scan));
    // The road's step can change before the backend's scan is under way, and the cancel is meant
    // to stop a scan that really runs.
    ASSERT_TRUE (pumpUntil ([&]
                            { return walk.app.session.backend.isFullScanRunning(); },
                            20000));

    // What the scan dialog's close button does.
    walk.app.session.productsController.cancel();

    // Nothing is pumped between the cancel and these checks, so the road must move on to the
    // catalog within the call itself.
    EXPECT_EQ (walk.road.getStep(), Step::catalog);
    EXPECT_EQ (walk.shown.screen, Screen::catalog);
    EXPECT_EQ (walk.shown.message, "");
    EXPECT_TRUE (walk.shown.log.contains ("close scan dialog"));
    EXPECT_TRUE (walk.shown.alerts.isEmpty()) << walk.shown.alerts.joinIntoString ("\n");
    // Leaves time for an order request that the cancelled walk might still send.
    kestro::test::pumpFor (500);
    EXPECT_EQ (walk.orderRequests(), 0);
    // No lists were built earlier in this walk, so leaving the catalog as it was means that it
    // stays empty.
    EXPECT_TRUE (walk.app.session.catalogController.getLists().getInstrumentEntries().isEmpty()) << "not rebuilt";
}

TEST (LoadingRoad, ASignOutEndsTheRoadAndTheOwnershipItHeld)
{
    // Signed out while the products are on their way: their answer goes nowhere.
    {
        Walk walk;
        const auto products = walk.app.server.hold (productsPath);
        ASSERT_TRUE (walk.startAndSignIn());
        // The sign-out has to fall between request and answer, so the request must have reached
        // the server first.
        ASSERT_TRUE (pumpUntil ([&]
                                { return products->arrivals() >= 1; },
                                10000));
        walk.app.session.loginController.logout();
        // Read straight after logout() with no pumping, so the sign-out takes effect at once and
        // not on a later turn.
        EXPECT_EQ (walk.road.getStep(), Step::signIn);
        EXPECT_EQ (walk.shown.screen, Screen::login);
        EXPECT_TRUE (walk.shown.log.contains ("close dialogs"));

        walk.app.server.unhold (productsPath);
        products->release();
        // The late answer is on its way now; this gives it time to arrive and, if it were still
        // listened to, to carry the road forward.
        kestro::test::pumpFor (3000);
        EXPECT_EQ (walk.road.getStep(), Step::signIn);
        EXPECT_FALSE (walk.shown.log.contains ("screen catalog")) << walk.shown.log.joinIntoString (", ");
        EXPECT_EQ (walk.orderRequests(), 0);
    }

    // Signed out on the catalog: the lists held go, so a next product list starts unowned.
    {
        Walk walk;
        ASSERT_TRUE (walk.startAndSignIn());
        ASSERT_TRUE (walk.reaches (Step::catalog));
        ASSERT_TRUE (walk.owns (DemoCatalog::alpha));

        walk.app.session.loginController.logout();
        // Stands for what a newly loaded product list goes through. Were the lists still held,
        // this call would mark Alpha as owned again by its order.
        walk.app.session.accountLists.applyTo (walk.app.products);
        EXPECT_FALSE (walk.owns (DemoCatalog::alpha));
    }
}

TEST (LoadingRoad, FollowsAnInstallAProgramThatEndedLeftToTheService)
{
    using Run = backend::installer::IPrivilegedInstallerService::InstallerRun;
    Walk walk;
    auto& app = walk.app;

    // What a program killed while the service ran Alpha's installer left in the state file.
    const auto record = backend::createJobRecord ("install", DemoCatalog::alpha, "Alpha");
    const auto jobId = record["jobId"].toString();
    {
        // Lives only in this block, so the file is complete before the session starts and loads
        // it. The store loads what is there before it adds to it.
        backend::StateStore earlier (backend::BackendFacade::getStateFile());
        ASSERT_TRUE (earlier.load().wasOk());
        // The record is a juce::var that refers to a shared object, so changes made through the
        // pointer are in the record stored below.
        record.getDynamicObject()->setProperty ("state", "installing");
        // The run key is the job id with ".1" added. It names the run to the service, so it has to
        // be the key under which the service's answers are looked up.
        record.getDynamicObject()->setProperty ("runKey", jobId + ".1");
        record.getDynamicObject()->setProperty ("runIsLast", true);
        earlier.addActiveJob (record);
    }

    // Set before the session starts, because the question about the run is asked as soon as the
    // orphan is picked up.
    walk.service->setRunState ({ Run::State::running, {} });
    ASSERT_TRUE (walk.startAndSignIn());
    ASSERT_TRUE (walk.reaches (Step::catalog));

    // Looks the tile up again on each call, so the wait below sees changes. The result of find()
    // is used without a check, so this may be called only once the catalog holds Alpha.
    const auto tile = [&]
    { return app.session.catalogController.getLists().find (DemoCatalog::alpha)->getState(); };
    EXPECT_EQ (tile().status, ProductTileState::installing) << tile().statusText;
    EXPECT_FALSE (tile().buttonEnabled) << "nothing here can stop it";
    EXPECT_TRUE (walk.service->waitForCount ("queryInstallerRun", 1));

    // The run ends well: the record goes to the history as completed, and the tile follows.
    walk.service->setRunState ({ Run::State::completed, {} });
    ASSERT_TRUE (pumpUntil ([&]
                            { return tile().status != ProductTileState::installing; },
                            10000));
    const auto state = app.facade->getState();
    // Refers into the state snapshot above, which must therefore be kept as long as this is used.
    const auto& history = *state["jobs"]["history"].getArray();
    ASSERT_EQ (history.size(), 1);
    EXPECT_EQ (history[0]["jobId"].toString(), jobId);
    EXPECT_EQ (history[0]["state"].toString(), "completed");
    EXPECT_TRUE (walk.shown.alerts.isEmpty()) << walk.shown.alerts.joinIntoString ("\n");
    // The install was only followed: its record reached the history without the installer being
    // started a second time.
    EXPECT_EQ (walk.service->count ("executeInstaller"), 0);
}

TEST (LoadingRoad, PlantedOrphansOfEveryKindEndInOneNoticeAndOnlyThisUsersAreFollowed)
{
    using Run = backend::installer::IPrivilegedInstallerService::InstallerRun;
    Walk walk;
    auto& app = walk.app;
    const auto me = kestro::platform::Identity::effectiveUserId();

    // A crowded state file as a member of the group can plant it: hundreds of this user's
    // installs of three products, another user's install of Charlie Keys (its program may still
    // be following it), and one with no user at all.
    const auto orphan = [] (int productId, const juce::var& user)
    {
        // Every record gets a job id and a run key of its own, so the many installs of one product
        // remain separate runs.
        auto record = backend::createJobRecord ("install", productId, "Planted");
        auto* object = record.getDynamicObject();
        object->setProperty ("state", "installing");
        object->setProperty ("runKey", record["jobId"].toString() + ".1");
        object->setProperty ("runIsLast", true);

        // For a void user the property is taken out altogether, so the record names nobody rather
        // than holding an empty user.
        if (user.isVoid())
            object->removeProperty ("userId");
        else
            object->setProperty ("userId", user);

        return record;
    };

    constexpr int perProduct = 200;
    juce::String othersJobId;
    {
        backend::StateStore earlier (backend::BackendFacade::getStateFile());
        ASSERT_TRUE (earlier.load().wasOk());

        // The products take turns, so their records lie mixed in the list, and the last of each
        // product are the final three added here. With the two for Charlie below, 3 * 200 + 2 =
        // 602 active records are planted.
        for (int i = 0; i < perProduct; ++i)
            for (const auto id : { DemoCatalog::alpha, DemoCatalog::bravo, DemoCatalog::echo })
                earlier.addActiveJob (orphan (id, me));

        const auto others = orphan (DemoCatalog::charlie, me + 1);
        othersJobId = others["jobId"].toString();
        earlier.addActiveJob (others);
        earlier.addActiveJob (orphan (DemoCatalog::charlie, {}));
    }

    // The service never heard of any of the runs, and no scan shows the products.
    juce::StringArray alerts, notices;
    app.session.onAlert = [&] (const juce::String& text)
    { alerts.add (text); };
    app.session.onNotice = [&] (const juce::String& text)
    { notices.add (text); };
    walk.service->setRunState ({ Run::State::unknown, {} });
    ASSERT_TRUE (walk.startAndSignIn());
    ASSERT_TRUE (walk.reaches (Step::catalog));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! notices.isEmpty(); },
                            20000));
    // A second notice or a late alert would follow the first, so it gets time to come before the
    // callbacks are taken off.
    kestro::test::pumpFor (200);
    app.session.onAlert = nullptr;
    app.session.onNotice = nullptr;

    // One notice, not an error, names them all; one question per product reached the service.
    EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n---\n");
    ASSERT_EQ (notices.size(), 1) << notices.joinIntoString ("\n---\n");
    EXPECT_TRUE (notices[0].endsWith (backend::InstallTexts::outcomeUnknownOfSeveral)) << notices[0];
    EXPECT_TRUE (notices[0].startsWith ("Alpha, Bravo & Co and Echo Synth\n\n")) << notices[0];
    // 600 of this user's records lead to three questions, so the number of calls on the service
    // follows the products and not the size of the file.
    EXPECT_EQ (walk.service->count ("queryInstallerRun"), 3);

    const auto state = app.facade->getState();
    juce::StringArray settled;

    // Each entry is the state and the error text up to its first comma, for example "failed
    // Interrupted.", which lets whole entries be counted by comparison.
    for (const auto& record : *state["jobs"]["history"].getArray())
        settled.add (record["state"].toString() + " " + record["error"].toString().upToFirstOccurrenceOf (",", false, false));

    const auto count = [&settled] (const juce::String& entry)
    { return (int) std::count (settled.begin(), settled.end(), entry); };

    // Of the 602 planted records, 601 are settled: 3 as unknown and 3 * 199 + 1 = 598 as failed.
    // The one left over is the other user's.
    EXPECT_EQ (settled.size(), 3 * perProduct + 1);
    EXPECT_EQ (count ("unknown The app was closed while installing"), 3) << "the last record of each product";
    EXPECT_EQ (count ("failed Interrupted."), 3 * (perProduct - 1) + 1) << "the others of each, and the one of nobody";

    // Another user's install is theirs to follow: it stays as it was.
    const auto& active = *state["jobs"]["active"].getArray();
    ASSERT_EQ (active.size(), 1);
    EXPECT_EQ (active[0]["jobId"].toString(), othersJobId);
    EXPECT_EQ (active[0]["state"].toString(), "installing");
}

TEST (LoadingRoad, AnInstallThatGoesOnHoldsUpNoOtherOrphan)
{
    using Run = backend::installer::IPrivilegedInstallerService::InstallerRun;
    Walk walk;
    auto& app = walk.app;

    // Two installs left to the service: Alpha's goes on; Bravo's the service tells of as failed.
    juce::StringArray jobIds;
    {
        backend::StateStore earlier (backend::BackendFacade::getStateFile());
        ASSERT_TRUE (earlier.load().wasOk());

        for (const auto id : { DemoCatalog::alpha, DemoCatalog::bravo })
        {
            auto record = backend::createJobRecord ("install", id, "Planted");
            record.getDynamicObject()->setProperty ("state", "installing");
            record.getDynamicObject()->setProperty ("runKey", record["jobId"].toString() + ".1");
            record.getDynamicObject()->setProperty ("runIsLast", true);
            earlier.addActiveJob (record);
            jobIds.add (record["jobId"].toString());
        }
    }

    // The answers are given per run key, so the two installs can end differently in the same
    // session.
    walk.service->setRunStates ({ { jobIds[0] + ".1", { Run::State::running, {} } },
                                  { jobIds[1] + ".1", { Run::State::failed, "exit code 3" } } });
    juce::StringArray alerts;
    app.session.onAlert = [&] (const juce::String& text)
    { alerts.add (text); };
    ASSERT_TRUE (walk.startAndSignIn());
    ASSERT_TRUE (walk.reaches (Step::catalog));
    // Only Bravo's failure can end this wait, as Alpha's run is reported as running throughout. If
    // the orphans were followed one after another, the alert would never come.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! alerts.isEmpty(); },
                            20000));
    app.session.onAlert = nullptr;
    EXPECT_EQ (alerts[0], "Bravo & Co\n\n" + juce::String (backend::InstallTexts::installerFailed));

    const auto state = app.facade->getState();
    // Bravo's record has left the active list while Alpha's is still there, so one was settled
    // without the other being given up.
    ASSERT_EQ (state["jobs"]["active"].getArray()->size(), 1);
    EXPECT_EQ (state["jobs"]["active"][0]["jobId"].toString(), jobIds[0]);
}
