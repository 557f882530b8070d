// The catalog screen's controller driving the real road: the demo catalog on the account server,
// downloads through the backend and installs through the real service in a sandbox. What is
// checked is what the user sees: the tiles' states and sections, and what reached the server.

#include "app/catalog/CatalogController.h"
#include "backend/StateStore.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/Overlay.h"
#include "support/AppHarness.h"
#include "support/CatalogHarness.h"
#include "support/CorvaneConsole.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::CorvaneConsole;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;

namespace
{
/** Notes the tile's status at each notice, after the catalog (added before it) has heard it. */
struct StatusTrail : DownloadController::Listener, InstallController::Listener
{
    std::function<int()> statusNow;
    juce::Array<int> seen;

    void note()
    {
        const auto s = statusNow();
        if (seen.isEmpty() || seen.getLast() != s)
            seen.add (s);
    }

    juce::String text() const
    {
        juce::StringArray parts;
        for (const auto s : seen)
            parts.add (juce::String (s));
        return parts.joinIntoString (" ");
    }

    void onDownloadSucceeded (const kestro::licensing::ProductModel&) override { note(); }
    void onDownloadFailed (const kestro::licensing::ProductModel&, const backend::JobOutcome&) override { note(); }
    void onDownloadProgress (int) override { note(); }
    void onInstallStarted (juce::String, const kestro::licensing::ProductModel&) override { note(); }
    void onInstallCompleted (const backend::JobOutcome&, const kestro::licensing::ProductModel&) override { note(); }
};

class CatalogRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! CorvaneConsole::program().existsAsFile())
            GTEST_SKIP() << "the service was not built";

        ASSERT_TRUE (app.startWithProducts().wasOk());
        ASSERT_TRUE (shown.start().wasOk());
    }

    void TearDown() override
    {
        // The service ends before the harness's sandbox, which counts whatever still runs in it.
        if (console.isRunning())
            console.stopWithEnter();
    }

    CatalogView& view() { return shown.view(); }
    int status (int id) const { return shown.status (id); }
    bool isShown (int id) { return shown.visibleTile (id) != nullptr; }
    juce::Array<int> linkRequests() const { return shown.linkRequests(); }

    CorvaneConsole console;
    AppHarness app { [this]() -> std::shared_ptr<backend::installer::IPrivilegedInstallerService>
                     {
                         if (! CorvaneConsole::program().existsAsFile() || console.start().failed())
                             return {};

                         return std::make_shared<backend::installer::WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile());
                     } };
    kestro::test::CatalogHarness shown { app };
    kestro::gui::Overlay& overlay = shown.overlay;
    CatalogController* const catalog = shown.catalog;
};
} // namespace

TEST_F (CatalogRoad, InstallMovesTheTileThroughItsStatesAndOutOfTheAvailableFilter)
{
    using S = ProductTileState;
    // An expansion pack: installed is its content in the folder the install recorded.
    const auto pack = app.product (DemoCatalog::alphaBrass);

    StatusTrail trail;
    trail.statusNow = [&]
    { return status (pack.id); };
    app.downloads->addListener (&trail);
    app.installs->addListener (&trail);

    ProductFiltersModel available;
    available.status = ProductFiltersModel::StatusFilter::available;
    catalog->applyFilters (available);
    ASSERT_TRUE (isShown (pack.id));

    // Held at the server, the download shows its progress.
    const auto gate = app.server.hold ("/files/Alpha+Brass.zip");
    view().onProductAction (pack, ProductAction::install);
    ASSERT_TRUE (gate->waitUntilHeld (1, kestro::test::hangMs));
    ASSERT_TRUE (pumpUntil ([&]
                            { return trail.seen.contains (S::downloading); }));
    gate->release();
    app.server.unhold ("/files/Alpha+Brass.zip");

    ASSERT_TRUE (pumpUntil ([&]
                            { return status (pack.id) == S::installed; },
                            60000))
        << status (pack.id) << " " << juce::JSON::toString (app.facade->getState()["jobs"]) << "\n"
        << trail.text();
    // 2 -> 4 -> 5 in this order (a queued install may show between download and install).
    const auto at = [&] (int s)
    { return trail.seen.indexOf (s); };
    EXPECT_TRUE (at (S::downloading) >= 0 && at (S::downloading) < at (S::installing) && at (S::installing) < at (S::installed))
        << trail.text() << "\n"
        << CorvaneConsole::logText();

    // Installed no longer counts as available: the refresh after the job took the tile away.
    EXPECT_FALSE (isShown (pack.id));

    // Under "Installed", a new download's progress re-resolves the tile but refills no section:
    // the downloading tile stays where it is until the download ends.
    ProductFiltersModel installed;
    installed.status = ProductFiltersModel::StatusFilter::installed;
    catalog->applyFilters (installed);
    ASSERT_TRUE (isShown (pack.id));

    const auto gate2 = app.server.hold ("/files/Alpha+Brass.zip");
    view().onProductAction (pack, ProductAction::deleteDownload);
    view().onProductAction (pack, ProductAction::download);
    ASSERT_TRUE (gate2->waitUntilHeld (1, kestro::test::hangMs));
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (pack.id) == S::downloading; }));
    pumpFor (200); // several progress ticks
    EXPECT_TRUE (isShown (pack.id));
    gate2->release();
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (pack.id) == S::installed && app.facade->getStateStore().getActiveJobsForProduct (pack.id).isEmpty(); },
                            kestro::test::hangMs));

    app.installs->removeListener (&trail);
    app.downloads->removeListener (&trail);
}

TEST_F (CatalogRoad, AnExpansionWithADottedTitleInstallsAndUninstalls)
{
    using S = ProductTileState;
    const auto pack = app.product (DemoCatalog::alphaWinds);
    ASSERT_EQ (pack.downloads.getReference (0).downloadTitle, "Alpha Winds 1.5");

    view().onProductAction (pack, ProductAction::install);
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (pack.id) == S::installed || status (pack.id) == S::repair; },
                            60000))
        << status (pack.id);
    EXPECT_EQ (status (pack.id), S::installed);
    const auto content = app.facade->getStateStore().getInstalledLocation (pack.id).getChildFile ("Alpha Winds 1.5.zlq2");
    EXPECT_TRUE (content.existsAsFile());

    view().onProductAction (app.product (pack.id), ProductAction::uninstall);
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (pack.id) != S::installed && status (pack.id) != S::uninstalling && app.facade->getStateStore().getActiveJobsForProduct (pack.id).isEmpty(); },
                            60000));
    EXPECT_FALSE (content.exists()) << "the uninstall deleted the content it found";
    EXPECT_NE (status (pack.id), S::repair);
}

TEST_F (CatalogRoad, InstallAllRunsInBatchOrderAndGoesOnPastFailures)
{
    // The instrument's file fails at the server: the packs that need it are dropped.
    app.server.script ("/files/Alpha+Setup.zip", FakeAccountServer::Reply::empty (500));
    app.server.clearLog();

    const auto members = view().getDraft().getInstallMembers();
    ASSERT_FALSE (members.isEmpty());
    const auto memberIds = Batch::collectProductIds (members);
    ASSERT_TRUE (memberIds.contains (DemoCatalog::alpha));
    ASSERT_TRUE (memberIds.contains (DemoCatalog::golf));

    view().getMultiSelectBar().onInstallSelected(); // "Install All"
    ASSERT_TRUE (view().getDraft().batchRunning);

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! catalog->getBatchQueue().hasActive(); },
                            150000))
        << CorvaneConsole::logText();
    EXPECT_FALSE (view().getDraft().batchRunning);

    // Expected: every member in batch order, except the one with nothing to download here and
    // the packs whose instrument did not install.
    juce::Array<int> expected;

    for (const auto& m : members)
    {
        if (m.productId == DemoCatalog::golf)
            continue;

        if (m.requiresInstrument)
        {
            const auto instrumentInstalled = std::any_of (members.begin(), members.end(), [&] (const Batch::Member& i)
                                                          { return i.isInstrument && i.pluginName == m.pluginName && status (i.productId) == ProductTileState::installed; });
            if (! instrumentInstalled)
                continue;
        }

        expected.add (m.productId);
    }

    EXPECT_EQ (linkRequests(), expected);
    EXPECT_TRUE (expected.contains (DemoCatalog::alpha));
    EXPECT_FALSE (expected.contains (DemoCatalog::alphaPresets));
    EXPECT_NE (status (DemoCatalog::alpha), ProductTileState::installed);

    // Every finished member ended done; the one without a download for this computer failed.
    for (const auto& e : catalog->getBatchQueue().getEntries())
        EXPECT_EQ (e.queueState, Batch::done) << e.productId;

    EXPECT_NE (status (DemoCatalog::golf), ProductTileState::installed);
    EXPECT_TRUE (app.facade->getStateStore().getActiveJobsForProduct (DemoCatalog::golf).isEmpty());
}
