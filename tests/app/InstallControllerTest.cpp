// Installs and uninstalls through the controllers with a recording service
// client: the install that waits for its download, the formats it is given, and
// what happens when the download fails.

#include "backend/StateIds.h"
#include "shared/ProductFolders.h"
#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;

namespace ids = backend::StateIds;

namespace
{
// Gathers the job records of one product and type out of a state snapshot, active ones before
// those in the history, so a job is found whether or not it has ended. A list that is missing or
// no array is passed over, and the result is then simply shorter or empty.
juce::Array<juce::var> recordsOf (const juce::var& state, int productId, const juce::String& type)
{
    juce::Array<juce::var> found;

    for (const auto* list : { "active", "history" })
        if (const auto* records =
                state[ids::jobs][juce::Identifier (list)].getArray())
            for (const auto& r : *records)
                if ((int) r[ids::productId] == productId && r["type"].toString() == type)
                    found.add (r);

    return found;
}

/** Listens to downloads after the install controller, as the catalog does. */
struct CatalogSide : DownloadController::Listener
{
    // The state is read inside the callback, so it shows what had been queued by the time this
    // listener was told. Exactly one install record must exist at that moment; none or two leave
    // the flag false, and each later download overwrites it.
    void onDownloadSucceeded (const kestro::licensing::ProductModel& p) override
    {
        installQueuedFirst =
            recordsOf (facade->getState(), p.id, "install").size() == 1;
        outcomes.add ("downloaded " + juce::String (p.id));
    }

    void onDownloadFailed (const kestro::licensing::ProductModel& p,
                           const backend::JobOutcome&) override
    {
        outcomes.add ("failed " + juce::String (p.id));
    }
    void onDownloadProgress (int) override {}

    // Not owned. It is used without a null check, so it has to be set before this listener is
    // added to the downloads.
    backend::BackendFacade* facade = nullptr;
    bool installQueuedFirst = false;
    juce::StringArray outcomes;
};

// Turns every callback into one line of text, such as "started 101", "completed 101 ok" or
// "completed 101 Install cancelled". Joined with "|", the lines let a test check the events, their
// order and the absence of extra ones in a single comparison.
struct InstallEvents : InstallController::Listener
{
    void onInstallStarted (juce::String,
                           const kestro::licensing::ProductModel& p) override
    {
        events.add ("started " + juce::String (p.id));
    }
    void onInstallFinished (const backend::JobOutcome& r,
                            const kestro::licensing::ProductModel& p) override
    {
        events.add ("finished " + juce::String (p.id) + (r.wasOk() ? " ok" : " " + r.message));
    }
    void onInstallCompleted (const backend::JobOutcome& r,
                             const kestro::licensing::ProductModel& p) override
    {
        events.add ("completed " + juce::String (p.id) + (r.wasOk() ? " ok" : " " + r.message));
    }
    void onUninstallStarted (juce::String,
                             const kestro::licensing::ProductModel& p) override
    {
        events.add ("uninstall started " + juce::String (p.id));
    }
    void onUninstallCompleted (const backend::JobOutcome& r,
                               const kestro::licensing::ProductModel& p) override
    {
        events.add ("uninstall completed " + juce::String (p.id) + (r.wasOk() ? " ok" : " " + r.message));
    }

    // Matches by the start of the line, so "completed 101" is met by success and failure alike. A
    // wait on it therefore ends either way, and the outcome has to be checked afterwards.
    bool has (const juce::String& prefix) const
    {
        for (const auto& e : events)
            if (e.startsWith (prefix))
                return true;

        return false;
    }

    juce::StringArray events;
};

class Installs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (app.start().wasOk());
        ASSERT_TRUE (app.loadProducts());
        catalog.facade = app.facade;
        // Added only after the harness has started, which is what places this listener behind the
        // install controller.
        app.downloads->addListener (&catalog);
        app.installs->addListener (&events);
    }

    // The listeners are declared after the harness and so are destroyed before it. Taking them out
    // here keeps the controllers from holding pointers to dead objects.
    void TearDown() override
    {
        app.downloads->removeListener (&catalog);
        app.installs->removeListener (&events);
    }

    // Declared ahead of the harness, whose factory lambda reads this member. The test keeps its
    // own reference and can so count the calls the session makes on the same object.
    std::shared_ptr<kestro::test::FakePrivilegedInstallerService> service =
        std::make_shared<kestro::test::FakePrivilegedInstallerService>();
    AppHarness app { [this]
                     { return service; } };
    CatalogSide catalog;
    InstallEvents events;
};
} // namespace

TEST_F (Installs, AnInstallWaitsForItsDownloadAndIsQueuedBeforeTheCatalogHears)
{
    const auto alpha = app.product (DemoCatalog::alpha);
    app.installs->install (alpha, {});

    ASSERT_TRUE (pumpUntil ([&]
                            { return events.has ("completed 101"); },
                            20000))
        << events.events.joinIntoString ("|");
    EXPECT_EQ (catalog.outcomes.joinIntoString ("|"), "downloaded 101");
    EXPECT_TRUE (catalog.installQueuedFirst);
    // The exact text also rules out a second start or a repeated completion, which a search for
    // single events would miss.
    EXPECT_EQ (events.events.joinIntoString ("|"),
               "started 101|finished 101 ok|completed 101 ok");
    EXPECT_EQ (service->count ("executeInstaller"), 1);
}

TEST_F (Installs, InstrumentsWithoutAnInstallableFormatTakeTheSettingsFormats)
{
    struct Case
    {
        const char* name;
        int productId;
        backend::InstallFormats chosen;
        juce::var expectedFormats;
    };

    // The objects are compared as JSON text later on, and a DynamicObject keeps its properties in
    // the order they were set. The order of these calls must therefore match that of the stored
    // record.
    auto formats = [] (bool vst, bool vst3, bool au, bool aax, bool standalone)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("vst", vst);
        o->setProperty ("vst3", vst3);
        o->setProperty ("au", au);
        o->setProperty ("aax", aax);
        o->setProperty ("standalone", standalone);
        return juce::var (o);
    };

    backend::InstallFormats auOnly;
    auOnly.au = true;
    backend::InstallFormats vstOnly;
    vstOnly.vst = true;

    // The settings' defaults: everything but VST, of which this system has no use for AAX.
    const Case cases[] = {
        { "nothing chosen",
          DemoCatalog::alpha,
          {},
          formats (false, true, true, false, true) },
        { "only AU, which installs nothing here", DemoCatalog::echo, auOnly, formats (false, true, true, false, true) },
        { "only VST, which is not hosted here", DemoCatalog::charlie, vstOnly, formats (false, true, true, false, true) },
        { "a preset pack has none", DemoCatalog::alphaPresets, {}, juce::var ("") },
    };

    // Events and records are not cleared between the cases, so each needs a product of its own. A
    // repeated one would end the wait at once on the earlier event and leave two records.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        app.installs->install (app.product (c.productId), c.chosen);
        ASSERT_TRUE (pumpUntil (
            [&]
            { return events.has ("completed " + juce::String (c.productId)); },
            20000))
            << events.events.joinIntoString ("|");

        const auto records =
            recordsOf (app.facade->getState(), c.productId, "install");
        ASSERT_EQ (records.size(), 1);
        // Compared as text because two juce::var objects are equal only when they refer to the
        // same object, not when their properties agree.
        EXPECT_EQ (juce::JSON::toString (records[0][ids::formats], true),
                   juce::JSON::toString (c.expectedFormats, true));
    }
}

TEST_F (Installs, AFailedDownloadDropsTheWaitingInstall)
{
    // The same path is downloaded again further down and must succeed then, so this reply has to
    // be used up by the first attempt.
    app.server.script ("/files/Alpha+Setup.zip",
                       FakeAccountServer::Reply::text (500, "<html>down</html>"));
    app.installs->install (app.product (DemoCatalog::alpha), {});
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! catalog.outcomes.isEmpty(); },
                            10000));
    // An install queued by mistake would come after the failure was told, so it gets a moment to
    // show up before its absence is checked.
    pumpFor (200);

    EXPECT_EQ (catalog.outcomes.joinIntoString ("|"), "failed 101");
    EXPECT_TRUE (recordsOf (app.facade->getState(), DemoCatalog::alpha, "install")
                     .isEmpty());

    // A later plain download of the same product installs nothing.
    app.downloads->startDownload (app.product (DemoCatalog::alpha));
    // The failure is still in the list, so the second download is done at a count of two, not one.
    ASSERT_TRUE (pumpUntil ([&]
                            { return catalog.outcomes.size() == 2; },
                            10000));
    pumpFor (300);
    EXPECT_EQ (catalog.outcomes[1], "downloaded 101");
    // Nothing cleared the events since the test began, so this covers the failed install as well:
    // not even a start was told.
    EXPECT_TRUE (events.events.isEmpty()) << events.events.joinIntoString ("|");
}

TEST_F (Installs, UninstallFailuresReachTheListeners)
{
    const auto charlie = app.product (DemoCatalog::charlie);
    // Clears the events first, as the line left by an earlier uninstall would otherwise end the
    // wait at once. Returns false if no completion comes within 20 seconds.
    const auto uninstallOnce = [&]
    {
        events.events.clear();
        app.installs->uninstall (charlie);
        return pumpUntil ([&]
                          { return events.has ("uninstall completed"); },
                          20000);
    };

    // The job's own failure is passed on unchanged.
    ASSERT_TRUE (uninstallOnce()) << events.events.joinIntoString ("|");
    EXPECT_TRUE (events.events[1].startsWith ("uninstall completed 105 Could not locate uninstaller")) << events.events[1];

    // The job succeeds, but there is no stored scan to take the instrument out of.
    const auto folder = kestro::install::programFilesFolderFor (charlie.pluginName);
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // With this file in the folder, the second uninstall gets past the failure to locate an
    // uninstaller that ended the first.
    ASSERT_TRUE (folder.getChildFile ("unins000.exe").replaceWithText ("stand-in"));
    ASSERT_TRUE (uninstallOnce()) << events.events.joinIntoString ("|");
    EXPECT_EQ (events.events.joinIntoString ("|"),
               "uninstall started 105|uninstall completed 105 " + juce::String (InstallController::uninstallUpdateFailedText));
    EXPECT_FALSE (app.inventory.getLatestScan().isObject());
}

TEST_F (Installs, TheSessionAlertsAFailureByItsKindNotItsWords)
{
    juce::StringArray alerts;
    app.session.onAlert = [&] (const juce::String& text)
    { alerts.add (text); };

    // A failure that names the product, whose name holds the word "cancel".
    auto choir = app.product (DemoCatalog::charlie);
    // The product is a local copy, so the new title reaches only the uninstall it is passed to.
    choir.title = "Cancel Choir";
    app.installs->uninstall (choir);
    ASSERT_TRUE (pumpUntil ([&]
                            { return events.has ("uninstall completed"); },
                            20000))
        << events.events.joinIntoString ("|");
    EXPECT_EQ (alerts.joinIntoString ("|"), "Cancel Choir\n\nCould not locate uninstaller for Cancel Choir.\nPlease contact support for assistance.");

    // The user's own cancel is no failure to tell.
    alerts.clear();
    service->setBlockInstallers (true);
    const auto alpha = app.product (DemoCatalog::alpha);
    app.installs->install (alpha, {});
    // The cancel must meet a running installer. Sent earlier, it could hit the download instead
    // and end the job another way.
    ASSERT_TRUE (pumpUntil ([&]
                            { return service->isInstallerBlocked(); },
                            20000));
    ASSERT_TRUE (app.facade->cancelProductJobs (alpha));
    ASSERT_TRUE (pumpUntil ([&]
                            { return events.has ("completed 101"); },
                            20000))
        << events.events.joinIntoString ("|");
    // The listeners still hear of the cancel, message and all; only the alert is held back.
    EXPECT_TRUE (events.has ("completed 101 Install cancelled")) << events.events.joinIntoString ("|");
    EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("|");
    // The callback refers to a local array that ends with this test, while the session lives on in
    // the fixture.
    app.session.onAlert = nullptr;
}
