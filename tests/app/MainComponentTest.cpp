// The main component in process, against the account server with the sample account: the road from
// the sign-in to the catalog, restarts with a stored sign-in, and the failure table.
#include "app/MainComponent.h"
#include "account/AuthSessionController.h"
#include "app/PluginScanModal.h"
#include "app/catalog/Batch.h"
#include "backend/BackendFacade.h"
#include "backend/DiagnosticsLog.h"
#include "backend/StateStore.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/SettingsModal.h"
#include "shared/CompressedValueTree.h"
#include "support/FakeAccountServer.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/ProgramTrace.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"
#include "support/ScopedEnvironment.h"
#include "support/StateStoreAccess.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

using kestro::test::FakeAccountServer;
using kestro::test::ScopedEnvironment;

namespace
{
// Answers every install or start request with the one result it was given, and counts as installed
// exactly when that result is ok. A failed result therefore plays a helper that is missing and
// can't be put in place, while shutdown succeeds either way.
struct StubLifecycle : backend::installer::IHelperLifecycle
{
    explicit StubLifecycle (juce::Result r) : result (r) {}
    bool isInstalled() override { return result.wasOk(); }
    juce::Result install() override { return result; }
    juce::Result ensureRunning() override { return result; }
    juce::Result shutdown() override { return juce::Result::ok(); }
    juce::Result result;
};

// The text of the alert in front. No modal at all and a modal of another kind both give an empty
// string, so comparing with "" asserts that no alert shows, not that the overlay is empty.
juce::String alertText (MainComponent& main)
{
    if (auto* alert = dynamic_cast<kestro::gui::AlertModal*> (main.getOverlay().getCurrentModal()))
        return alert->getMessage().getText();

    return {};
}

// Searches the tree depth first and stops at the first hit. isVisible() is a component's own flag
// and ignores its parents, so a visible bar inside a hidden view still counts, which is just the
// case the loading view is checked for.
bool anyBarAnimates (juce::Component& root)
{
    if (auto* bar = dynamic_cast<juce::ProgressBar*> (&root); bar != nullptr && bar->isVisible())
        return true;

    for (auto* child : root.getChildren())
        if (anyBarAnimates (*child))
            return true;

    return false;
}

// Gives each test its own sandbox, account server and trace file, with the environment pointing at
// them before a main component exists. The helpers drive the component through its views'
// callbacks and buttons, then pump the message loop until the outcome can be seen. Most return
// false on a timeout, so the tests wrap them in ASSERT_TRUE.
class MainComponentFlow : public ::testing::Test
{
protected:
    // Runs after the members below are built, so the log is opened with the sandbox already in
    // place.
    void SetUp() override
    {
        server.addAccount (kestro::test::makeSampleAccount());
        backend::initialiseDiagnosticsLogging();
    }

    void TearDown() override { backend::shutdownDiagnosticsLogging(); }

    // Each call builds a fresh program over the same sandbox and server; making a second one after
    // the first is gone is how the tests play a restart. Pass a failed result to play a helper
    // that can't be set up.
    std::unique_ptr<MainComponent> make (juce::Result helper = juce::Result::ok())
    {
        MainComponent::Options options;
        options.backend.installerService = std::make_shared<kestro::test::FakePrivilegedInstallerService>();
        // The result is captured by value because the factory is moved into the component and may
        // be called after make() has returned.
        options.backend.makeHelperLifecycle = [helper]
        { return std::make_unique<StubLifecycle> (helper); };
        options.scan.cancelWaitMs = 5000;
        return std::make_unique<MainComponent> (std::move (options));
    }

    // Waits for the login screen and submits the form through the view's callback. True means that
    // the attempt was made, not that it succeeded: a wrong password returns true as well. Callers
    // wait for the outcome themselves.
    static bool signIn (MainComponent& main, const juce::String& password = "demo")
    {
        if (! kestro::test::pumpUntil ([&]
                                       { return main.getScreen() == Screen::login; },
                                       10000))
            return false;

        main.getLoginView().onLogin ("demo", password);
        return true;
    }

    // The screen alone is not enough, as work may still go on behind it; the empty loading message
    // tells that this has ended too. The long limit leaves room for a first start, which includes
    // a scan.
    static bool reachesCatalog (MainComponent& main)
    {
        return kestro::test::pumpUntil ([&]
                                        { return main.getScreen() == Screen::catalog && main.getLoadingView().getMessage().isEmpty(); },
                                        60000);
    }

    /** A Refresh whose scan hangs in a plug-in of the owned instrument until cancelled. */
    bool startHangingRefresh (MainComponent& main)
    {
        // The plug-in has to lie in the folder before the click, or the scan could pass by without
        // meeting it.
        kestro::test::Vst3Fixtures::make (sandbox.kind ("vst3"), "Alpha", kestro::test::Vst3Fixtures::Variant::hang);
        main.getFooter().getRefreshButton().triggerClick();
        // Both conditions count: the callers go on to close this dialog or to rely on the scan
        // still running.
        return kestro::test::pumpUntil ([&]
                                        { return main.getSession().backend.isFullScanRunning() && dynamic_cast<PluginScanModal*> (main.getOverlay().getCurrentModal()) != nullptr; },
                                        20000);
    }

    /** An install of the owned instrument that fails at once (no usable download folder): an
        alert, and the instrument's family of tiles refreshed. */
    static bool failAnInstall (MainComponent& main)
    {
        // The relative path is what makes the folder unusable. The setting stays for the rest of
        // this component's life, so later installs fail the same way.
        main.getSession().settings.getTree().setProperty (kestro::gui::SettingsIds::downloadDirectory, "relative/folder", nullptr);
        main.getSession().catalogController.getView().onProductAction (productShown (main, 101), ProductAction::install);
        return kestro::test::pumpUntil ([&]
                                        { return alertText (main) == failedInstallAlert; },
                                        10000);
    }

    // Product title, blank line, reason. The whole text is compared, so an alert about something
    // else can't pass for this one.
    static inline const juce::String failedInstallAlert = "Alpha\n\n" + juce::String (DownloadController::noFolderText);

    // Looks through the instruments first, then the sounds. The product is returned by value, and
    // an id that isn't shown gives a default-made product instead of an error.
    static kestro::licensing::ProductModel productShown (MainComponent& main, int id)
    {
        for (const auto& list : { main.getSession().catalogController.getLists().getInstrumentEntries(), main.getSession().catalogController.getLists().getSoundEntries() })
            for (const auto& entry : list)
                if (entry.getProduct().id == id)
                    return entry.getProduct();

        return {};
    }

    // One word for each entry in the order shown: id, colon, the status as a number, and "u" when
    // an update is available, such as "101:2u 103:1". Comparing two of these strings catches a
    // changed status, a lost or added entry and a changed order at once.
    static juce::String statuses (MainComponent& main)
    {
        juce::StringArray result;

        for (const auto& list : { main.getSession().catalogController.getLists().getInstrumentEntries(), main.getSession().catalogController.getLists().getSoundEntries() })
            for (const auto& entry : list)
                result.add (juce::String (entry.getProduct().id) + ":" + juce::String ((int) entry.getState().status) + (entry.getState().updateAvailable ? "u" : ""));

        return result.joinIntoString (" ");
    }

    // Reads the file afresh at each call, so lines written since the last call are seen. The log
    // spans the whole test: a line from an earlier component in the same test is still found. A
    // missing file reads as empty.
    juce::String diagnosticsLog() const
    {
        return backend::getLogsFolder().getChildFile ("Kestro Installer.log").loadFileAsString();
    }

    // The order of these members matters. The trace file lies in the sandbox and the site setting
    // needs the server's address, so both of those come first; destruction runs in reverse, and
    // the sandbox goes last.
    kestro::test::Sandbox sandbox;
    FakeAccountServer server;
    ScopedEnvironment site { "KESTRO_SITE_URL", server.baseUrl() };
    kestro::test::ProgramTrace trace { sandbox.root().getChildFile ("trace.txt") };
    ScopedEnvironment traceSetting { "KESTRO_TEST_TRACE", trace.getFile().getFullPathName() };
};
} // namespace

// One component takes a refused sign-in, then a good one, so the test also shows that the login
// screen can be used again after an error.
TEST_F (MainComponentFlow, FirstStartThroughToTheCatalogAndFilesAtTheEnd)
{
    auto main = make();
    // Returns true in spite of the wrong password, since only the attempt is reported; the refusal
    // shows in the wait that follows.
    ASSERT_TRUE (signIn (*main, "wrong"));
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return main->getLoginView().getErrorMessage() != nullptr; },
                                          10000));
    EXPECT_EQ (main->getScreen(), Screen::login);
    EXPECT_TRUE (diagnosticsLog().contains ("kind=login"));

    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main)) << trace.text();

    // Off the screen, the loading wheel is still: JUCE animates a bar while its own flag is set.
    EXPECT_FALSE (anyBarAnimates (main->getLoadingView()));

    // The first start scans (nothing stored yet), then restores the purchases, once.
    kestro::test::pumpFor (500);
    // The half second before these checks gives a repeated request time to arrive. Without it, a
    // count of 1 could just mean that the second one was still to come.
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/orders"), 1);
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/subscriptions"), 1);
#if KESTRO_TEST_HOOKS
    // The trace is checked only where the test hooks are compiled in. indexOf gives -1 for a
    // missing line, and -1 is less than any position, so the order check at the end would pass
    // without the first message; the check for a position above 0 rules that out.
    const auto lines = trace.lines();
    EXPECT_GT (lines.indexOf ("message Loading products..."), 0);
    EXPECT_EQ (trace.count ("load products and scan"), 1);
    EXPECT_LT (lines.indexOf ("message Loading products..."), lines.indexOf ("message Restoring purchases..."));
#endif
    EXPECT_EQ (main->getSession().user.email.isNotEmpty(), true);

    // Shown: listed or owned products that have something for this computer.
    juce::Array<int> shown;
    // Both lists go into one array because it doesn't matter here which of them shows a product.
    for (const auto& list : { main->getSession().catalogController.getLists().getInstrumentEntries(), main->getSession().catalogController.getLists().getSoundEntries() })
        for (const auto& entry : list)
            shown.add (entry.getProduct().id);
    EXPECT_TRUE (shown.contains (101)) << "owned instrument";
    EXPECT_TRUE (shown.contains (103)) << "owned preset pack";
    EXPECT_FALSE (shown.contains (106)) << "unlisted and not owned";

    // The component has to be gone before the files are read, so that they are judged as a
    // finished run leaves them. The state is then loaded through a separate store, which proves
    // what is on disk and not what was in memory.
    main.reset();
    EXPECT_TRUE (kestro::gui::UserSettings::getSettingsFile().existsAsFile());
    EXPECT_TRUE (kestro::licensing::AuthSessionController::getSessionFile().existsAsFile());
    backend::StateStore store (backend::BackendFacade::getStateFile());
    ASSERT_TRUE (store.load().wasOk());
    const auto state = store.snapshot();
    EXPECT_TRUE (state["scans"]["latest"].isObject());
    EXPECT_GT (state["products"].size(), 0);
}

// Each case overwrites the stored session with other expiry times and starts a new component. None
// of the cases signs in by hand, so what shows comes from the stored tokens and the state of the
// first run.
TEST_F (MainComponentFlow, RestartsWithAStoredSignIn)
{
    // A first run leaves a stored scan behind.
    {
        // The inner block ends this component's life before the cases begin, so that they start
        // from files and not beside a running program.
        auto main = make();
        ASSERT_TRUE (signIn (*main));
        ASSERT_TRUE (reachesCatalog (*main)) << trace.text();
    }

    // Offsets count in seconds from the moment the case runs, negative ones lying in the past. The
    // last field is the number of refresh requests the server should see.
    struct Case
    {
        const char* name;
        juce::int64 accessOffsetSeconds, refreshOffsetSeconds;
        bool reachesCatalog;
        int refreshes;
    };

    const Case cases[] = {
        { "valid", 3600, 86400, true, 0 },
        { "access expired, refresh valid", -60, 86400, true, 1 },
        { "both expired", -60, -30, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // The server issues the tokens, so it knows them; only the expiry times stored on this
            // side are replaced. In the second case the access token ended 60 * 1000 ms ago, while
            // the refresh token has 86400 * 1000 ms, a day, to go.
            kestro::licensing::TokenPair tokens;
            tokens.fromVar (server.issueTokens ("demo"));
            const auto now = juce::Time::currentTimeMillis();
            tokens.expiresAt = now + c.accessOffsetSeconds * 1000;
            tokens.refreshExpiresAt = now + c.refreshOffsetSeconds * 1000;
            kestro::licensing::AuthSessionController session (tokens);
            // The session is saved with its lock held. The lock and this controller both end with
            // the block, before the new component opens the same session.
            auto lock = session.lockSession (5000);
            ASSERT_TRUE (lock.isHeld());
            ASSERT_TRUE (session.saveSession (true));
        }

        // The trace and the request log still hold the earlier starts, which include a login
        // screen and a scan. The counts of 0 below are only meaningful from an empty start.
        trace.getFile().deleteFile();
        server.clearLog();
        auto main = make();

        if (c.reachesCatalog)
        {
            ASSERT_TRUE (reachesCatalog (*main)) << trace.text();
            // Reaching the catalog doesn't prove this by itself: a login screen shown briefly on
            // the way would show up only in the trace.
            EXPECT_EQ (trace.count ("screen login"), 0) << "never the login screen";
            EXPECT_EQ (trace.count ("load products and scan"), 0) << "the stored scan serves";
        }
        else
        {
            // No sign-in is tried here. The message has to appear on its own, and with no request
            // at all: the stored times are enough to tell that the session has ended.
            ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                                  { return main->getLoginView().getErrorMessage() != nullptr; },
                                                  10000));
            EXPECT_EQ (main->getLoginView().getErrorMessage()->getText(), "Session expired. Please sign in again.");
            EXPECT_EQ (main->getScreen(), Screen::login);
            EXPECT_EQ (server.requests().size(), 0u);
        }

        // Only an expired access token with a live refresh token costs a request. When both have
        // run out, the refresh token isn't sent either, hence 0 in the last case.
        EXPECT_EQ (server.count ("/wp-json/auth/v1/refresh"), c.refreshes);
    }
}

// The blocks share one sandbox and run in a fixed order. The first two sign in by hand; the last
// two don't, and rely on the stored sign-in that the products failure must leave behind.
TEST_F (MainComponentFlow, FailuresAreReportedAndTheProgramGoesOn)
{
    // Account server down.
    {
        // Hides the fixture's own address until the block ends. It is declared before the
        // component, so it outlives it.
        ScopedEnvironment down ("KESTRO_SITE_URL", FakeAccountServer::refusedPortUrl());
        auto main = make();
        ASSERT_TRUE (signIn (*main));
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return main->getLoginView().getErrorMessage() != nullptr; },
                                              20000));
        EXPECT_EQ (main->getScreen(), Screen::login);
    }

    // The products fail: signed out in memory, the stored sign-in kept.
    {
        // The sign-in itself succeeds and only the next step fails. The reply must not outlast
        // this start, since the blocks below need the products again.
        server.script ("/wp-json/custom-api/v1/products", FakeAccountServer::Reply::json (500, juce::JSON::parse (R"({"message":"boom"})")));
        auto main = make();
        ASSERT_TRUE (signIn (*main));
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return alertText (*main).isNotEmpty(); },
                                              20000));
        EXPECT_EQ (alertText (*main), "Couldn't load your products. Check your connection and try again.");
        EXPECT_EQ (main->getScreen(), Screen::login);
        // The user is cleared in memory only; the check after the block looks at the file, once
        // the component's end can't have removed it either.
        EXPECT_TRUE (main->getSession().user.email.isEmpty());
        EXPECT_TRUE (diagnosticsLog().contains ("kind=products"));
    }
    EXPECT_TRUE (kestro::licensing::AuthSessionController::getSessionFile().existsAsFile());

    // The orders answer with a message: an alert over the catalog, which is built all the same.
    {
        // The status is 200, so the request counts as answered. It is the object with a message,
        // where the orders should be, that has to be told as a failure.
        server.script ("/wp-json/custom-api/v1/orders", FakeAccountServer::Reply::json (200, juce::JSON::parse (R"({"message":"x"})")));
        auto main = make();
        // No signIn() here: the sign-in kept from the block above carries this start to the
        // catalog.
        ASSERT_TRUE (reachesCatalog (*main)) << trace.text();
        EXPECT_EQ (alertText (*main), "Couldn't load your orders. Check your connection and try again.");
        EXPECT_FALSE (main->getSession().catalogController.getLists().getInstrumentEntries().isEmpty());
    }

    // The service can't be prepared: an alert over whatever shows; the program goes on.
    {
        // The alert may come before any screen is ready. It is left open on purpose:
        // reachesCatalog() looks at the screen and not at the overlay, so this shows that the
        // start goes on beneath it.
        auto main = make (juce::Result::fail ("no service"));
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return alertText (*main).isNotEmpty(); },
                                              20000));
        EXPECT_EQ (alertText (*main), backend::BackendFacade::helperNotSetUpText);
        ASSERT_TRUE (reachesCatalog (*main));
    }
}

TEST_F (MainComponentFlow, EveryMemberOfABatchThatFailedIsToldInTurn)
{
    // Two instruments installed together, both failing at once (no usable download folder),
    // and the session's own notice besides: each message stays until it is closed, then the
    // next one shows.
    auto main = make();
    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main));
    main->getSession().settings.getTree().setProperty (kestro::gui::SettingsIds::downloadDirectory, "relative/folder", nullptr);

    // Entries come in the order of the catalog, which is also the order in which the failures are
    // expected below. The count makes sure that both products are really shown, or the test would
    // prove less than it says.
    juce::Array<Batch::Member> members;
    for (const auto& entry : main->getSession().catalogController.getLists().getInstrumentEntries())
        if (entry.getProduct().id == 101 || entry.getProduct().id == 105)
            members.add (Batch::makeMember (entry.getState()));
    ASSERT_EQ (members.size(), 2);

    main->getSession().catalogController.getView().onInstallSelected (members);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! main->getSession().catalogController.getBatchQueue().hasActive(); },
                                          20000));
    // Raised only once the queue has no active batch, so the notice has to line up behind both
    // failures and come last.
    main->getSession().onNotice ("Echo Synth\n\nInstalled v2.0.0; v2.1.0 is available.");

    const juce::StringArray told { failedInstallAlert, "Charlie Keys\n\n" + juce::String (DownloadController::noFolderText), "Echo Synth\n\nInstalled v2.0.0; v2.1.0 is available." };
    juce::StringArray seen;

    // Reads, closes and waits, one modal at a time, until none is left. A message that was
    // dropped, doubled or out of turn makes the two joined strings differ, and the failure then
    // prints both in full.
    while (auto* shown = main->getOverlay().getCurrentModal())
    {
        seen.add (alertText (*main));
        // Taken before the click, because the modal may be deleted by it and the plain pointer is
        // not to be used afterwards. The safe pointer turns null on deletion; going on sooner
        // could read the same alert twice.
        juce::Component::SafePointer<kestro::gui::ModalComponent> closed (shown);
        shown->getCloseButton().onClick();
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return closed == nullptr; }));
    }

    EXPECT_EQ (seen.joinIntoString ("\n---\n"), told.joinIntoString ("\n---\n"));
}

// Closes the dialog while the refresh still waits for its first answer, then lets that answer
// arrive late. The late answer must not bring the refresh back to life.
TEST_F (MainComponentFlow, ClosingTheScanDialogStopsTheRefresh)
{
    auto main = make();
    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main));

    // The start has already asked for the orders, so the test compares with this count and not
    // with 0.
    const auto orders = server.count ("/wp-json/custom-api/v1/orders");
    // Keeps the products answer back, which holds the refresh at a known point for as long as the
    // test needs.
    auto gate = server.hold ("/wp-json/custom-api/v1/products");
    main->getFooter().getRefreshButton().triggerClick();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return gate->arrivals() >= 1; },
                                          10000));
    // The arrival at the gate shows that the refresh is under way, so its dialog should be in
    // front by now. The button's toggle state stands for a running refresh.
    auto* dialog = dynamic_cast<PluginScanModal*> (main->getOverlay().getCurrentModal());
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (main->getFooter().getRefreshButton().getToggleState());

    dialog->getCloseButton().triggerClick();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return main->getOverlay().getCurrentModal() == nullptr; }));
    // The path is opened for later requests first, then the one waiting is let go. The second of
    // pumping gives the late answer every chance to start the next step, which would raise the
    // count of orders.
    server.unhold ("/wp-json/custom-api/v1/products");
    gate->release();
    kestro::test::pumpFor (1000);

    EXPECT_EQ (main->getScreen(), Screen::catalog);
    EXPECT_FALSE (main->getFooter().getRefreshButton().getToggleState());
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/orders"), orders);
    // A refresh that the user stopped is not a failure, so no alert follows.
    EXPECT_EQ (alertText (*main), "");
}

TEST_F (MainComponentFlow, AnAlertDuringARefreshIsSeenAndTheRefreshGoesOn)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the fixture plug-in was not built";

    auto main = make();
    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main));
    ASSERT_TRUE (startHangingRefresh (*main));

    ASSERT_TRUE (failAnInstall (*main));
    // Time for the scan dialog to push the alert aside, or for the alert to end the scan; the
    // checks below would see either.
    kestro::test::pumpFor (500);
    EXPECT_EQ (alertText (*main), failedInstallAlert) << "the alert stays";
    EXPECT_TRUE (main->getSession().backend.isFullScanRunning()) << "the Refresh goes on";
    EXPECT_FALSE (diagnosticsLog().contains ("kind=plugin-scan"));

    // The plug-in hangs until it is cancelled, so the scan wouldn't end by itself. Cancelling and
    // waiting lets the component be destroyed with no scan running.
    main->getSession().backend.cancelAllWork();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! main->getSession().backend.isFullScanRunning(); },
                                          10000));
}

// A stopped scan has seen only part of the folders. Its results must not replace what was known,
// or the owned instrument could change its status.
TEST_F (MainComponentFlow, ARefreshStoppedDuringTheScanKeepsOwnership)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the fixture plug-in was not built";

    auto main = make();
    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main));
    const auto before = statuses (*main);
    // Guards the comparison at the end: without the owned instrument in the string, two equal
    // strings would say nothing about it.
    ASSERT_TRUE (before.contains ("101:")) << before;

    ASSERT_TRUE (startHangingRefresh (*main));
    // There is a modal to close here, because startHangingRefresh() returned only once the scan
    // dialog was in front.
    main->getOverlay().getCurrentModal()->getCloseButton().triggerClick();
    // The dialog can go before the scan has stopped, so both are waited for. The install below
    // should meet the state that the stopped scan left.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return main->getOverlay().getCurrentModal() == nullptr && ! main->getSession().backend.isFullScanRunning(); },
                                          20000));

    // The failed install refreshes the instrument's whole family.
    ASSERT_TRUE (failAnInstall (*main));
    EXPECT_EQ (statuses (*main), before);
}

// Here the scan is over and the refresh waits for the orders. Closing the dialog at this late
// point must neither raise an alert nor log the pending requests as failed.
TEST_F (MainComponentFlow, ClosingTheScanDialogWhileFinishingFailsNothing)
{
    auto main = make();
    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main));

    // Holding the orders, which are asked for after the scan, stops the refresh in its last part.
    // The finishing text checked below confirms that this point was reached.
    auto gate = server.hold ("/wp-json/custom-api/v1/orders");
    main->getFooter().getRefreshButton().triggerClick();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return gate->arrivals() >= 1; },
                                          20000));
    auto* dialog = dynamic_cast<PluginScanModal*> (main->getOverlay().getCurrentModal());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getWheelView().getMessage(), PluginScanModal::finishingText);

    dialog->getCloseButton().triggerClick();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return main->getOverlay().getCurrentModal() == nullptr; }));
    // Leaves the request unanswered for a while with the dialog already closed, so that the answer
    // clearly arrives after the closing.
    kestro::test::pumpFor (300);
    server.unhold ("/wp-json/custom-api/v1/orders");
    gate->release();

    ASSERT_TRUE (reachesCatalog (*main));
    kestro::test::pumpFor (500);
    EXPECT_EQ (alertText (*main), "");
    EXPECT_FALSE (diagnosticsLog().contains ("kind=orders"));
    EXPECT_FALSE (diagnosticsLog().contains ("kind=subscriptions"));
}

// Two locations are recorded in different ways, one in the store alone and one through the
// catalog. Neither a refresh nor the save at the close may overwrite one with the other's older
// view.
TEST_F (MainComponentFlow, TheStateFileKeepsTheCatalogAndEveryLocationThroughARefreshAndTheClose)
{
    auto main = make();
    ASSERT_TRUE (signIn (*main));
    ASSERT_TRUE (reachesCatalog (*main));
    // Refers into the component and dies with it, so everything needed from it is collected before
    // the reset below.
    auto& session = main->getSession();
    const auto installed = sandbox.root().getChildFile ("Installed").getFullPathName();
    const auto chosen = sandbox.root().getChildFile ("Chosen").getFullPathName();

    // An install records its folder from the job thread; the catalog shown hears of it only with
    // the install's completion, which does not come here.
    session.backend.getStateStore().setInstalledLocation (102, installed);
    // A content folder chosen in the catalog.
    session.productsController.setInstalledLocation (103, chosen);

    const auto orders = server.count ("/wp-json/custom-api/v1/orders");
    main->getFooter().getRefreshButton().triggerClick();
    // All three are needed. The click is handled later by the message loop, so a closed overlay
    // and a button that is off are also true before the refresh begins; the count of orders alone
    // is already true in the middle of it.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return server.count ("/wp-json/custom-api/v1/orders") > orders && main->getOverlay().getCurrentModal() == nullptr
                                                   && ! main->getFooter().getRefreshButton().getToggleState(); },
                                          60000));
    EXPECT_EQ (session.products.findById (102)->installedLocation, installed) << "the refreshed catalog reads the store's";
    EXPECT_EQ (session.products.findById (103)->installedLocation, chosen);

    // One line for each product, with id, title and location, built from memory while the
    // component lives. The file is turned into the same form below, so the comparison covers order
    // and number as well.
    juce::StringArray expected;

    for (const auto& product : session.products.products)
        expected.add (juce::String (product->id) + " " + product->title + " " + product->installedLocation);

    main.reset();
    backend::StateStore store (backend::BackendFacade::getStateFile());
    ASSERT_TRUE (store.load().wasOk());
    const auto products = store.snapshot()["products"];
    ASSERT_TRUE (products.isArray());
    juce::StringArray saved;

    for (const auto& entry : *products.getArray())
        saved.add (entry["id"].toString() + " " + entry["title"].toString() + " " + entry["installed_location"].toString());

    EXPECT_EQ (saved.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    // Equal strings would also result if both sides had lost the location; this line pins it to
    // the real value.
    EXPECT_TRUE (saved.contains ("102 Alpha Strings " + installed)) << saved.joinIntoString ("\n");
}

// Each round opens another dialog and destroys the component beneath it. Settings, session and
// state must still be written.
TEST_F (MainComponentFlow, DestroyedWithADialogOpenSavesEverything)
{
    for (const auto* dialogName : { "Settings", "Plugin Scan" })
    {
        SCOPED_TRACE (dialogName);
        // Removed so that their presence at the end is the work of this round. The session file
        // stays, which is why the second round can start signed in.
        kestro::gui::UserSettings::getSettingsFile().deleteFile();
        backend::BackendFacade::getStateFile().deleteFile();

        auto main = make();
        // Either screen will do: the login screen comes up without a stored sign-in, while a
        // stored one from the earlier round can lead straight to the catalog.
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return main->getScreen() == Screen::login || main->getScreen() == Screen::catalog; },
                                              10000));

        if (main->getScreen() == Screen::login)
        {
            ASSERT_TRUE (signIn (*main));
        }

        ASSERT_TRUE (reachesCatalog (*main));
        // A size set by hand, so that the saved width and height can be told from the values the
        // component starts with.
        main->setSize (900, 800);

        if (juce::String (dialogName) == "Settings")
        {
            main->getFooter().getSettingsButton().triggerClick();
            ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                                  { return dynamic_cast<kestro::gui::SettingsModal*> (main->getOverlay().getCurrentModal()) != nullptr; }));
        }
        else
        {
            // With the products held back, the refresh can't finish before the test is ready. No
            // messages are pumped between the release and the reset, so the component is destroyed
            // with the refresh still unfinished.
            auto gate = server.hold ("/wp-json/custom-api/v1/products");
            main->getFooter().getRefreshButton().triggerClick();
            ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                                  { return gate->arrivals() >= 1; },
                                                  10000));
            server.unhold ("/wp-json/custom-api/v1/products");
            gate->release();
        }

        main.reset();
        const auto settings = kestro::loadGzippedValueTree (kestro::gui::UserSettings::getSettingsFile());
        EXPECT_EQ ((int) settings["window-width"], 900);
        EXPECT_EQ ((int) settings["window-height"], 800);
        EXPECT_TRUE (kestro::licensing::AuthSessionController::getSessionFile().existsAsFile());
        EXPECT_TRUE (backend::BackendFacade::getStateFile().existsAsFile());
    }
}

TEST (MainComponentLayout, InitialSizeAndBands)
{
    // The user area is the part of the screen open to windows; without one there is nothing to
    // limit the size by.
    struct SizeCase
    {
        int width, height;
        std::optional<juce::Rectangle<int>> userArea;
        int expectedWidth, expectedHeight;
    };

    // The limit is 80 % of the area and the shape is kept: 2000 high in an area of 1040 becomes
    // 832, and 832 * 3000 / 2000 gives 1248. Sizes that make no sense, such as 5 x 5000, fall back
    // to 1265 x 1100 before the limit applies, hence 993 x 863. With no area, 3000 x 2000 stays as
    // it is.
    const SizeCase sizes[] = {
        { 3000, 2000, juce::Rectangle<int> (0, 0, 1920, 1040), 1248, 832 },
        { 1265, 1100, juce::Rectangle<int> (0, 0, 1920, 1080), 993, 863 },
        { 1000, 800, juce::Rectangle<int> (0, 0, 1920, 1080), 1000, 800 },
        { 3000, 2000, std::nullopt, 3000, 2000 },
        { 0, 0, std::nullopt, 1265, 1100 }, // damaged settings
        { 5, 5000, juce::Rectangle<int> (0, 0, 1920, 1080), 993, 863 },
    };

    for (const auto& c : sizes)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const auto size = MainComponent::initialSize (c.width, c.height, c.userArea);
        EXPECT_EQ (size.getWidth(), c.expectedWidth);
        // One pixel of play for the rounding when the height follows from the width.
        EXPECT_NEAR (size.getHeight(), c.expectedHeight, 1);
    }

    struct BandCase
    {
        int height, header, footer;
    };

    // The bands grow with the height, from 128 and 40 at 864: for 100 that makes 14.8 and 4.6,
    // rounded to 15 and 5. At a height of 2 both round to 0 and the screen gets everything.
    for (const auto& c : { BandCase { 100, 15, 5 }, BandCase { 864, 128, 40 }, BandCase { 2, 0, 0 } })
    {
        SCOPED_TRACE (c.height);
        const auto bands = MainComponent::bandsFor (500, c.height);
        EXPECT_EQ (bands.header, juce::Rectangle<int> (0, 0, 500, c.header));
        EXPECT_EQ (bands.footer, juce::Rectangle<int> (0, c.height - c.footer, 500, c.footer));
        // The screen takes exactly what the other two leave, 864 - 128 - 40 = 696 in the second
        // case, so the bands meet without gap or overlap.
        EXPECT_EQ (bands.screen, juce::Rectangle<int> (0, c.header, 500, c.height - c.header - c.footer));
    }
}
