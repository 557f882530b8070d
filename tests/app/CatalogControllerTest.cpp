// The catalog controller over the demo catalog: the controllers, backend and account server are
// real, only the privileged service is a scripted stand-in (the install road with the real
// service is in the e2e tests).

#include "app/catalog/CatalogController.h"
#include "account/SiteAddress.h"
#include "app/DownloadRecords.h"
#include "backend/JobManager.h"
#include "backend/JobRecord.h"
#include "backend/StateStore.h"
#include "gui/dialogs/AdvancedInstallModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/ContentLocationModal.h"
#include "gui/dialogs/Overlay.h"
#include "gui/dialogs/ReleaseNotesModal.h"
#include "gui/dialogs/RepairModal.h"
#include "platform/Launcher.h"
#include "support/CatalogHarness.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/HeldCatalogWorker.h"

#include <gtest/gtest.h>

#include <thread>

using kestro::test::AppHarness;
using kestro::test::DemoCatalog;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;
using Product = kestro::licensing::ProductModel;

namespace
{
class CatalogControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (app.start().wasOk());
        ASSERT_TRUE (app.loadProducts());
        ASSERT_TRUE (shown.start().wasOk());
    }

    CatalogView& view() { return shown.view(); }
    Product product (int id) const { return app.product (id); }
    const CatalogEntry* entry (int id) const { return shown.entry (id); }
    int status (int id) const { return shown.status (id); }
    ProductTile* visibleTile (int id) { return shown.visibleTile (id); }
    juce::Array<int> linkRequests() const { return shown.linkRequests(); }

    juce::Array<juce::var> activeJobs (int id) const { return app.facade->getStateStore().getActiveJobsForProduct (id); }

    /** "type:state" of every record of the product, active ones first. */
    juce::String jobs (int id) const
    {
        juce::StringArray result;
        const auto state = app.facade->getState();

        for (const auto* list : { "active", "history" })
            if (const auto* records = state["jobs"][list].getArray())
                for (const auto& r : *records)
                    if ((int) r["productId"] == id)
                        result.add (r["type"].toString() + ":" + r["state"].toString());

        return result.joinIntoString (" ");
    }

    juce::String alertText() const
    {
        if (auto* alert = dynamic_cast<kestro::gui::AlertModal*> (overlay.getCurrentModal()))
            return alert->getMessage().getText();

        return {};
    }

    bool waitForNoActiveJobs (int id, int timeoutMs = 15000)
    {
        return pumpUntil ([&]
                          { return activeJobs (id).isEmpty(); },
                          timeoutMs);
    }

    Batch::Member member (int id) const { return Batch::makeMember (entry (id)->getState()); }

    std::shared_ptr<kestro::test::FakePrivilegedInstallerService> service = std::make_shared<kestro::test::FakePrivilegedInstallerService>();
    AppHarness app { [this]
                     { return service; } };
    kestro::test::CatalogHarness shown { app };
    kestro::gui::Overlay& overlay = shown.overlay;
    CatalogController* const catalog = shown.catalog;
};
} // namespace

TEST_F (CatalogControllerTest, ListsHoldTheShownProductsInTheirSectionsAndEmptyFiltersLeaveOnlyNoProducts)
{
    // Unlisted, and listed but with nothing for this computer: both stay out.
    EXPECT_EQ (entry (DemoCatalog::deltaLegacy), nullptr);
    EXPECT_EQ (entry (DemoCatalog::hotelMac), nullptr);
    EXPECT_NE (visibleTile (DemoCatalog::alpha), nullptr);
    EXPECT_NE (visibleTile (DemoCatalog::alphaPresets), nullptr);
    EXPECT_FALSE (view().getContent().getNoProductsSection()->isVisible());

    ProductFiltersModel installedOnly;
    installedOnly.status = ProductFiltersModel::StatusFilter::installed;
    catalog->applyFilters (installedOnly);
    EXPECT_TRUE (view().getContent().getInstrumentsSection()->isVisible()) << "the view follows on the loop's next turn";
    pumpFor (20);

    EXPECT_FALSE (view().getContent().getInstrumentsSection()->isVisible());
    EXPECT_FALSE (view().getContent().getSoundsSection()->isVisible());
    EXPECT_TRUE (view().getContent().getNoProductsSection()->isVisible());
}

TEST_F (CatalogControllerTest, ALongRebuildKeepsTheListsUntilItEndsAndKeepsWhatChangedMeanwhile)
{
    // Thousands of instruments more: more than one slice of the message loop resolves.
    auto& catalog = *shown.catalog;
    const auto before = catalog.getLists().getInstrumentEntries().size();

    for (int i = 0; i < 4000; ++i)
    {
        auto copy = std::make_shared<Product> (product (DemoCatalog::alpha));
        copy->id = 100000 + i;
        app.products.products.push_back (copy);
    }

    // The rebuild starts from a snapshot of the state made on the catalog's worker, held here:
    // the message loop turns meanwhile.
    kestro::test::HeldCatalogWorker held;
    catalog.rebuildLists();
    ASSERT_TRUE (catalog.isRebuilding());
    pumpFor (50);
    ASSERT_TRUE (catalog.isRebuilding());
    EXPECT_EQ (catalog.getLists().getInstrumentEntries().size(), before) << "the lists stay as they were meanwhile";
    ASSERT_NE (entry (DemoCatalog::alpha), nullptr);

    // So Echo's download, recorded after the call without a word to the catalog, is in it.
    auto* unheard = new juce::DynamicObject();
    unheard->setProperty ("jobId", "after-the-call");
    unheard->setProperty ("type", "download");
    unheard->setProperty ("productId", DemoCatalog::echo);
    unheard->setProperty ("state", "downloading");
    unheard->setProperty ("progress", 10.0);
    app.facade->getStateStore().addActiveJob (juce::var (unheard));
    ASSERT_TRUE (held.release());

    // Alpha starts downloading while the rebuild is under way, from a state it already read.
    auto* job = new juce::DynamicObject();
    job->setProperty ("jobId", "meanwhile");
    job->setProperty ("type", "download");
    job->setProperty ("productId", DemoCatalog::alpha);
    job->setProperty ("state", "downloading");
    job->setProperty ("progress", 10.0);
    app.facade->getStateStore().addActiveJob (juce::var (job));
    catalog.refreshProductTile (product (DemoCatalog::alpha));
    EXPECT_EQ (status (DemoCatalog::alpha), ProductTileState::downloading);

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! catalog.isRebuilding(); }));
    EXPECT_EQ (catalog.getLists().getInstrumentEntries().size(), before + 4000);
    EXPECT_EQ (status (DemoCatalog::alpha), ProductTileState::downloading);
    EXPECT_EQ (status (DemoCatalog::echo), ProductTileState::downloading);
    EXPECT_NE (entry (100000 + 3999), nullptr);

    // The view follows once the lists are done, taking the entries in slices of its own.
    catalog.refreshViewNow();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! view().hasWaitingTiles(); },
                            60000));
    EXPECT_EQ (view().getContent().getInstrumentsSection()->getNumVisibleTiles(), catalog.getLists().shown().instruments.size());
    EXPECT_EQ (visibleTile (DemoCatalog::alpha)->getState().status, ProductTileState::downloading);
    EXPECT_GT (view().getContent().getInstrumentsSection()->getNumVisibleTiles(), 4000);
}

TEST_F (CatalogControllerTest, ViewModeFollowsTheSetting)
{
    const struct
    {
        juce::var value;
        ProductTile::ViewMode mode;
    } cases[] = { { 1, ProductTile::list }, { 2, ProductTile::grid }, { 1, ProductTile::list }, { 0, ProductTile::grid } };

    for (const auto& c : cases)
    {
        app.settings.getTree().setProperty (kestro::gui::SettingsIds::catalogViewType, c.value, nullptr);
        EXPECT_EQ (view().getViewMode(), c.mode) << c.value.toString();
        EXPECT_EQ (visibleTile (DemoCatalog::alpha)->getViewMode(), c.mode) << c.value.toString();
    }
}

TEST_F (CatalogControllerTest, CancelStopsRunningAndQueuedJobsQuietlyAndReportsJobsItCannotReach)
{
    const auto gate = app.server.hold ("/files/Alpha+Setup.zip");

    // Running: the download of Alpha waits for its file at the server.
    view().onProductAction (product (DemoCatalog::alpha), ProductAction::download);
    ASSERT_TRUE (gate->waitUntilHeld (1, 10000));
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (DemoCatalog::alpha) == ProductTileState::downloading; }));

    // Queued: Echo's download waits behind it in the one-thread pool.
    view().onProductAction (product (DemoCatalog::echo), ProductAction::download);
    ASSERT_EQ (jobs (DemoCatalog::echo), "download:queued");
    EXPECT_EQ (status (DemoCatalog::echo), ProductTileState::queued);

    view().onProductAction (product (DemoCatalog::echo), ProductAction::cancel);
    EXPECT_EQ (jobs (DemoCatalog::echo), "download:cancelled");
    EXPECT_EQ (status (DemoCatalog::echo), ProductTileState::available);
    EXPECT_EQ (overlay.getCurrentModal(), nullptr);

    view().onProductAction (product (DemoCatalog::alpha), ProductAction::cancel);
    // Told to exit, the running job may already have ended by now.
    EXPECT_TRUE (jobs (DemoCatalog::alpha) == "download:cancelling" || jobs (DemoCatalog::alpha) == "download:cancelled") << jobs (DemoCatalog::alpha);
    gate->release();
    ASSERT_TRUE (waitForNoActiveJobs (DemoCatalog::alpha));
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (DemoCatalog::alpha) == ProductTileState::available; }));
    pumpFor (100);
    EXPECT_EQ (overlay.getCurrentModal(), nullptr) << alertText(); // the download's own "cancelled" is no news

    // No job behind the record: it can't be cancelled, says so, and the tile stays queued.
    const auto charlie = product (DemoCatalog::charlie);
    app.facade->registerJob (backend::createJobRecord ("download", charlie.id, charlie.title));
    catalog->refreshProductTile (charlie);
    ASSERT_EQ (status (charlie.id), ProductTileState::queued);

    view().onProductAction (charlie, ProductAction::cancel);
    EXPECT_EQ (alertText(), ProductActions::cancelFailedText (charlie.title));
    EXPECT_EQ (jobs (charlie.id), "download:queued");
    EXPECT_EQ (status (charlie.id), ProductTileState::queued);
    overlay.show (nullptr);

    // Shutting down: nothing is removed any more, so a queued job can't be cancelled either.
    const auto gate2 = app.server.hold ("/files/Echo+Setup.zip");
    view().onProductAction (product (DemoCatalog::echo), ProductAction::download);
    ASSERT_TRUE (gate2->waitUntilHeld (1, 10000));
    view().onProductAction (product (DemoCatalog::alpha), ProductAction::download);
    ASSERT_EQ (status (DemoCatalog::alpha), ProductTileState::queued);

    std::thread releaser ([gate2]
                          { juce::Thread::sleep (300); gate2->release(); });
    app.facade->getJobManager().shutdown();
    releaser.join();

    view().onProductAction (product (DemoCatalog::alpha), ProductAction::cancel);
    EXPECT_EQ (alertText(), ProductActions::cancelFailedText (product (DemoCatalog::alpha).title));
}

TEST_F (CatalogControllerTest, EveryMenuActionDoesWhatItsItemSays)
{
    using namespace kestro::gui;

    // Charlie downloaded, so "Delete download" has files to delete.
    view().onProductAction (product (DemoCatalog::charlie), ProductAction::download);
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (DemoCatalog::charlie) == ProductTileState::readyToInstall; },
                            15000))
        << status (DemoCatalog::charlie);
    juce::Array<juce::File> downloaded;
    if (const auto record = findCompletedDownload (app.facade->getState(), DemoCatalog::charlie); const auto* paths = record["filePaths"].getArray())
        for (const auto& path : *paths)
            downloaded.add (juce::File (path.toString()));
    ASSERT_FALSE (downloaded.isEmpty());

    const auto dialogTitle = [this]
    { return overlay.getCurrentModal() != nullptr ? overlay.getCurrentModal()->getTitle().getText() : juce::String(); };

    const struct
    {
        int productId;
        ProductAction action;
        juce::String dialog; // the dialog's title, empty for none
        juce::String jobs; // the product's job records afterwards ("type:state"), checked when not empty
    } cases[] = {
        { DemoCatalog::alpha, ProductAction::reinstall, "Alpha - Advanced Install", {} },
        { DemoCatalog::alpha, ProductAction::advancedInstall, "Alpha - Advanced Install", {} },
        { DemoCatalog::alpha, ProductAction::viewReleaseNotes, "Release Notes", {} },
        { DemoCatalog::alphaBrass, ProductAction::locateContent, "Locate content", {} },
        { DemoCatalog::alphaBrass, ProductAction::contentLocation, "Content location", {} },
        // A pack is installed at once with the settings' formats: its download comes first.
        { DemoCatalog::bravoPresets, ProductAction::reinstall, {}, "download" },
        { DemoCatalog::alphaWinds, ProductAction::advancedInstall, {}, "download" },
        { DemoCatalog::echo, ProductAction::download, {}, "download" },
        { DemoCatalog::echo, ProductAction::uninstall, {}, "uninstall" },
    };

    for (const auto& c : cases)
    {
        overlay.show (nullptr);
        const auto p = product (c.productId);
        view().onProductAction (p, c.action);

        const auto label = p.title + " / action " + juce::String ((int) c.action);
        EXPECT_EQ (dialogTitle(), c.dialog.replace ("Alpha", p.title)) << label;

        if (c.jobs.isNotEmpty())
            EXPECT_TRUE (jobs (c.productId).contains (c.jobs)) << label << ": " << jobs (c.productId);

        waitForNoActiveJobs (c.productId);
    }

    // Delete download: the files go and the tile no longer offers an install of them.
    overlay.show (nullptr);
    view().onProductAction (product (DemoCatalog::charlie), ProductAction::deleteDownload);
    for (const auto& f : downloaded)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
    EXPECT_EQ (status (DemoCatalog::charlie), ProductTileState::available);

    // Release notes carry the product's text; the advanced dialog's choice installs with its formats.
    view().onProductAction (product (DemoCatalog::alpha), ProductAction::advancedInstall);
    auto* advanced = dynamic_cast<AdvancedInstallModal*> (overlay.getCurrentModal());
    ASSERT_NE (advanced, nullptr);
    advanced->getInstallButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return overlay.getCurrentModal() == nullptr; }));
    EXPECT_TRUE (jobs (DemoCatalog::alpha).contains ("download")) << jobs (DemoCatalog::alpha);
    waitForNoActiveJobs (DemoCatalog::alpha);
}

TEST_F (CatalogControllerTest, DeleteDownloadDeletesWhereTheFilesWereSavedOrSaysWhyNot)
{
    const auto charlie = product (DemoCatalog::charlie);
    const auto downloadedFiles = [this]
    {
        juce::Array<juce::File> files;
        const auto record = findCompletedDownload (app.facade->getState(), DemoCatalog::charlie);
        if (const auto* paths = record["filePaths"].getArray())
            for (const auto& path : *paths)
                files.add (juce::File (path.toString()));
        return files;
    };

    view().onProductAction (charlie, ProductAction::download);
    ASSERT_TRUE (pumpUntil ([&]
                            { return status (DemoCatalog::charlie) == ProductTileState::readyToInstall; },
                            15000));
    const auto files = downloadedFiles();
    ASSERT_FALSE (files.isEmpty());

    // The folder changed since: the files are deleted where they were saved.
    const auto otherFolder = app.sandbox.root().getChildFile ("Other Downloads");
    otherFolder.createDirectory();
    app.settings.getTree().setProperty (kestro::gui::SettingsIds::downloadDirectory, otherFolder.getFullPathName(), nullptr);
    view().onProductAction (charlie, ProductAction::deleteDownload);

    for (const auto& f : files)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
    EXPECT_FALSE (app.downloads->isDownloaded (DemoCatalog::charlie));
    EXPECT_EQ (alertText(), "");

    // A record from before downloads kept their folder, and no usable folder: the user is told
    // and nothing is lost.
    const auto oldFile = otherFolder.getChildFile ("Charlie+Setup.zip");
    oldFile.replaceWithText ("zip");
    app.facade->getStateStore().recordDownload (juce::JSON::parse (R"({"productId": )" + juce::String (DemoCatalog::charlie) + R"(, "filePaths": [)" + juce::JSON::toString (oldFile.getFullPathName()) + "]}"));
    app.settings.getTree().setProperty (kestro::gui::SettingsIds::downloadDirectory, "relative/folder", nullptr);
    view().onProductAction (charlie, ProductAction::deleteDownload);

    EXPECT_EQ (alertText(), DownloadController::noFolderText);
    EXPECT_TRUE (oldFile.existsAsFile());
    EXPECT_TRUE (app.downloads->isDownloaded (DemoCatalog::charlie));
}

TEST (CatalogPictures, AFallbackPictureGivesWayToTheNextLoadsPicture)
{
    AppHarness app { []
                     { return std::make_shared<kestro::test::FakePrivilegedInstallerService>(); } };
    ASSERT_TRUE (app.start().wasOk());

    // The first load's fetch of the picture fails once.
    app.server.script ("/img/alpha.avif", kestro::test::FakeAccountServer::Reply::text (500, "busy"));
    ASSERT_TRUE (app.loadProducts());
    kestro::test::CatalogHarness shown { app };
    ASSERT_TRUE (shown.start().wasOk());
    auto* tile = shown.visibleTile (DemoCatalog::alpha);
    ASSERT_NE (tile, nullptr);
    const auto centreOf = [] (ProductTile& t)
    {
        auto& picture = t.getImageComponent();
        const auto shot = picture.createComponentSnapshot (picture.getLocalBounds(), true, 1.0f);
        return shot.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2);
    };
    const auto size = tile->getImageComponent().getLocalBounds().getBottomRight();
    const auto fallbackCentre = app.images->getTilePicture ({}, size).getPixelAt (size.x / 2, size.y / 2);
    ASSERT_EQ (centreOf (*tile), fallbackCentre);

    // A Refresh loads it; the catalog's next refresh shows it.
    app.images->clear();
    ASSERT_TRUE (app.loadProducts());
    shown.catalog->rebuildLists();
    tile = shown.visibleTile (DemoCatalog::alpha);
    ASSERT_NE (tile, nullptr);
    centreOf (*tile); // asks for the picture, which is fetched and decoded off the message thread
    const auto address = app.product (DemoCatalog::alpha).tileImage;
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return app.images->isIdle() && app.images->getTilePicture (address, size).getPixelAt (size.x / 2, size.y / 2) != fallbackCentre; },
                                          kestro::test::hangMs));
    const auto loaded = app.images->getTilePicture (address, size);
    ASSERT_NE (loaded.getPixelAt (size.x / 2, size.y / 2), fallbackCentre);
    EXPECT_EQ (centreOf (*tile), loaded.getPixelAt (size.x / 2, size.y / 2));
}

TEST_F (CatalogControllerTest, RepairDialogsAndTheirChoices)
{
    using namespace kestro::gui;

    // An expansion pack: "Relink" opens "Locate content" once the repair dialog's click is over.
    view().onProductAction (product (DemoCatalog::alphaChoir), ProductAction::resolveMissingContent);
    auto* expansion = dynamic_cast<ExpansionRepairModal*> (overlay.getCurrentModal());
    ASSERT_NE (expansion, nullptr);
    expansion->getPrimaryButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return dynamic_cast<ContentLocationModal*> (overlay.getCurrentModal()) != nullptr; }));
    EXPECT_EQ (overlay.getCurrentModal()->getTitle().getText(), "Locate content");
    pumpFor (50); // the repair dialog's pending clear must not take the new dialog away
    EXPECT_NE (dynamic_cast<ContentLocationModal*> (overlay.getCurrentModal()), nullptr);

    // "Remove" forgets the saved folder.
    app.productsController->setInstalledLocation (DemoCatalog::alphaChoir, app.sandbox.root().getFullPathName());
    view().onProductAction (product (DemoCatalog::alphaChoir), ProductAction::resolveMissingContent);
    dynamic_cast<ExpansionRepairModal*> (overlay.getCurrentModal())->getRemoveButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return overlay.getCurrentModal() == nullptr; }));
    EXPECT_TRUE (product (DemoCatalog::alphaChoir).installedLocation.isEmpty());
    EXPECT_TRUE (app.facade->getStateStore().getInstalledLocation (DemoCatalog::alphaChoir) == juce::File());

    // Anything else gets the product repair dialog, whose "Reinstall" installs.
    view().onProductAction (product (DemoCatalog::charlie), ProductAction::resolveMissingContent);
    auto* repair = dynamic_cast<RepairModal*> (overlay.getCurrentModal());
    ASSERT_NE (repair, nullptr);
    repair->getPrimaryButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return overlay.getCurrentModal() == nullptr; }));
    EXPECT_TRUE (jobs (DemoCatalog::charlie).contains ("download")) << jobs (DemoCatalog::charlie) << " / " << alertText();
    waitForNoActiveJobs (DemoCatalog::charlie);
}

TEST_F (CatalogControllerTest, AFinishedInstallTakesOnlyItsOwnProductsFolderFromTheStore)
{
    app.facade->getStateStore().setInstalledLocation (DemoCatalog::charlie, "/opt/Charlie");
    // Only in memory: a pass over the whole store after the install would clear it.
    app.products.findById (DemoCatalog::alphaBrass)->installedLocation = "/kept";

    view().onProductAction (product (DemoCatalog::charlie), ProductAction::install);
    ASSERT_TRUE (pumpUntil ([&]
                            { return product (DemoCatalog::charlie).installedLocation == "/opt/Charlie"; },
                            20000))
        << jobs (DemoCatalog::charlie) << " / " << alertText();
    ASSERT_TRUE (waitForNoActiveJobs (DemoCatalog::charlie));
    EXPECT_EQ (product (DemoCatalog::alphaBrass).installedLocation, "/kept");
}

TEST_F (CatalogControllerTest, AnExpansionsTileFollowsItsJobThroughTheMomentTheJobEndedAndTheCatalogHeard)
{
    // A job ends in the store on its own thread; the catalog hears of it a turn of the loop
    // later. A tile refreshed in between (by the action that started the job, say, on a busy
    // machine) must not pair the ended job with the folder the catalog held before it.
    const auto id = DemoCatalog::alphaChoir;
    const auto folder = app.sandbox.root().getChildFile ("Choir");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto content = folder.getChildFile (product (id).expansionContentFileNameIn (folder.getFullPathName()));
    auto& store = app.facade->getStateStore();

    const auto refreshBeforeTheCatalogHears = [&]
    {
        while (! activeJobs (id).isEmpty())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        catalog->refreshProductTile (product (id));
        return status (id);
    };

    // Uninstall: the store has no folder and no job, the content is gone.
    ASSERT_TRUE (content.replaceWithText ("content"));
    app.productsController->setInstalledLocation (id, folder.getFullPathName());
    catalog->refreshProductTile (product (id));
    ASSERT_EQ (status (id), ProductTileState::installed);
    service->setCallObserver ([&] (const kestro::test::FakePrivilegedInstallerService::Call& call)
                              {
                                  if (call.op == "uninstallExpansionPack")
                                      content.deleteFile(); });
    view().onProductAction (product (id), ProductAction::uninstall);
    EXPECT_NE (refreshBeforeTheCatalogHears(), ProductTileState::repair) << jobs (id);
    ASSERT_TRUE (pumpUntil ([&]
                            { return product (id).installedLocation.isEmpty(); }));
    EXPECT_EQ (status (id), ProductTileState::requiresInstrument); // its instrument is not installed here

    // The same moment seen from the other side: the folder the store holds now, the catalog not yet.
    ASSERT_TRUE (content.replaceWithText ("content"));
    store.setInstalledLocation (id, folder.getFullPathName());
    EXPECT_EQ (refreshBeforeTheCatalogHears(), ProductTileState::installed);
    service->setCallObserver (nullptr);
}

TEST_F (CatalogControllerTest, ProductPagesReachTheOpenerPercentEncodedAndNeverAShell)
{
    // A stub opener first in PATH records its arguments, one per line.
    const auto bin = app.sandbox.root().getChildFile ("bin");
    const auto record = app.sandbox.root().getChildFile ("opened.txt");
    const auto marker = app.sandbox.root().getChildFile ("p");
    bin.createDirectory();
    bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName() + "'; done\n", false, false, "\n");
    bin.getChildFile ("xdg-open").setExecutePermission (true);
    const auto previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    app.sandbox.root().setAsCurrentWorkingDirectory();

    auto pack = product (DemoCatalog::alphaStrings);
    pack.slug = "x$(touch${IFS}p)`touch p`;touch p|\"'& <>";
    auto instrument = product (DemoCatalog::bravo);
    instrument.slug = pack.slug;

    view().onProductAction (pack, ProductAction::openProductPage);
    view().onProductAction (pack, ProductAction::getDemo); // a pack has no demo: its page opens

    const auto expected = kestro::licensing::siteBaseUrl() + "/products/x%24%28touch%24%7BIFS%7Dp%29%60touch%20p%60%3Btouch%20p%7C%22%27%26%20%3C%3E";
    juce::StringArray lines;
    pumpUntil ([&]
               {
        lines.clearQuick();
        lines.addLines (record.loadFileAsString());
        lines.removeEmptyStrings();
        return lines.size() >= 2; },
               10000);

    EXPECT_EQ (lines, juce::StringArray (expected, expected));
    EXPECT_FALSE (marker.exists());

    // An instrument's demo is its install, not a page.
    view().onProductAction (instrument, ProductAction::getDemo);
    EXPECT_TRUE (jobs (DemoCatalog::bravo).contains ("download"));
    waitForNoActiveJobs (DemoCatalog::bravo);

    previousDirectory.setAsCurrentWorkingDirectory();
    setenv ("PATH", previousPath.toRawUTF8(), 1);
    EXPECT_EQ (lines.size(), 2);
}

TEST_F (CatalogControllerTest, EveryDownloadFailureNamesItsProduct)
{
    // In a batch the alerts of several members follow one another: each says whose it is.
    app.server.script ("/files/Charlie+Setup.zip", kestro::test::FakeAccountServer::Reply::empty (500));

    const struct
    {
        const char* what;
        std::function<void()> start;
        juce::String alertStart;
    } cases[] = {
        { "a batch member with no download for this computer", [&]
          { view().onInstallSelected (juce::Array<Batch::Member> { member (DemoCatalog::golf) }); },
          "Golf Tools\n\n" + juce::String (DownloadController::noDownloadText) },
        { "a single install whose download fails", [&]
          { view().onProductAction (product (DemoCatalog::charlie), ProductAction::install); },
          "Charlie Keys\n\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        overlay.show (nullptr);
        c.start();
        ASSERT_TRUE (pumpUntil ([&]
                                { return alertText().isNotEmpty(); },
                                15000));
        EXPECT_TRUE (alertText().startsWith (c.alertStart)) << alertText();
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! catalog->getBatchQueue().hasActive(); }));
    }
}

TEST_F (CatalogControllerTest, SingleActionsDuringABatchJoinItAtTheEndOnce)
{
    const auto& queue = catalog->getBatchQueue();
    const auto gate = app.server.hold ("/files/Alpha+Setup.zip");
    app.server.clearLog();

    view().onInstallSelected (juce::Array<Batch::Member> { member (DemoCatalog::alpha), member (DemoCatalog::charlie) });
    ASSERT_TRUE (gate->waitUntilHeld (1, 10000));
    EXPECT_TRUE (view().getDraft().batchRunning);

    // An advanced install joins with its own formats; a later plain install keeps them.
    view().onProductAction (product (DemoCatalog::echo), ProductAction::advancedInstall);
    auto* advanced = dynamic_cast<kestro::gui::AdvancedInstallModal*> (overlay.getCurrentModal());
    ASSERT_NE (advanced, nullptr);
    auto& formats = advanced->getFormatsComponent();
    formats.vst.setToggleState (true, juce::dontSendNotification);
    formats.aax.setToggleState (false, juce::dontSendNotification);
    formats.standalone.setToggleState (! formats.standalone.getToggleState(), juce::dontSendNotification);
    const auto chosen = advanced->getFormats();
    ASSERT_NE (backend::InstrumentInstallJob::buildCommandLine (chosen), backend::InstrumentInstallJob::buildCommandLine (app.settings.getInstallFormats()));
    advanced->getInstallButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return overlay.getCurrentModal() == nullptr; }));
    view().onProductAction (product (DemoCatalog::echo), ProductAction::install);
    EXPECT_EQ (status (DemoCatalog::echo), ProductTileState::queued);

    // Another batch install is ignored; a batch uninstall joins as appended entries.
    view().onInstallSelected (juce::Array<Batch::Member> { member (DemoCatalog::bravo) });
    view().onUninstallSelected (juce::Array<Batch::Member> { member (DemoCatalog::alphaWinds) });

    juce::StringArray entries;
    for (const auto& e : queue.getEntries())
        entries.add (juce::String (e.productId) + (e.appended ? "+" : "") + ":" + juce::String (e.action));
    EXPECT_EQ (entries.joinIntoString (" "), "101:0 105:0 107+:0 111+:3");

    gate->release();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! queue.hasActive(); },
                            30000));
    EXPECT_FALSE (view().getDraft().batchRunning);
    EXPECT_EQ (linkRequests(), juce::Array<int> ({ DemoCatalog::alpha, DemoCatalog::charlie, DemoCatalog::echo }));
    EXPECT_TRUE (jobs (DemoCatalog::alphaWinds).contains ("uninstall"));

    juce::String echoCommandLine;
    for (const auto& call : service->callsOf ("executeInstaller"))
        if (call.args[0].contains ("Echo"))
            echoCommandLine = call.args[1];
    EXPECT_EQ (echoCommandLine, backend::InstrumentInstallJob::buildCommandLine (chosen)) << service->opsText();
}
