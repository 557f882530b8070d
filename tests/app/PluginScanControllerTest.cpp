// Full plug-in scans through the backend over real VST3 bundles in a sandbox:
// progress, the inventory and its difference, start-up from the stored scan,
// and cancel.

#include "backend/StateStore.h"
#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;
using kestro::test::Vst3Fixtures;

namespace
{
// Turns each callback into one line of text, kept in arrival order, so that a test can check both
// what was reported and when. ended() depends on the wording: an event that doesn't start with
// "progress" counts as the end of a scan.
struct ScanEvents : PluginScanController::Listener
{
    void scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>&) override
    {
        events.add ("progress " + juce::String (percent, 0));
    }
    void scanFinished (PluginScanController&,
                       PluginInventoryModel& inventory) override
    {
        // Asks the model at the moment of the callback, so a finish reported before the scan
        // reached the inventory would read "finished empty".
        events.add ("finished " + juce::String (inventory.getLatestScan().isObject() ? "with scan" : "empty"));
    }
    void scanFailed (PluginScanController&,
                     const juce::String& message) override
    {
        events.add ("failed " + message);
    }
    void scanCancelled (PluginScanController&) override
    {
        events.add ("cancelled");
    }

    // Looks at the last event alone, and an empty list is not an end. A scan that failed or was
    // cancelled has ended too, so callers still check which it was.
    bool ended() const
    {
        return events.size() > 0 && ! events[events.size() - 1].startsWith ("progress");
    }

    juce::StringArray events;
};

// Anything but an array, such as a missing property, gives an empty list rather than a failure.
juce::StringArray namesIn (const juce::var& entries)
{
    juce::StringArray names;

    if (const auto* list = entries.getArray())
        for (const auto& e : *list)
            names.add (e["identity"]["name"].toString());

    return names;
}

class PluginScans : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! Vst3Fixtures::available())
            GTEST_SKIP() << "the fixture plug-in was not built";

        ASSERT_TRUE (app.startWithProducts().wasOk());
        app.scans->addListener (&events);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped or failed SetUp too, hence the check. The
        // listener has to go here because events is declared after app and so is destroyed before
        // it.
        if (app.scans != nullptr)
            app.scans->removeListener (&events);
    }

    juce::File vst3Root() const { return app.sandbox.kind ("vst3"); }

    // Clears the old events before starting, since a "finished" left from the previous scan would
    // make ended() true at once. Returns false if no end arrives within 30 seconds.
    bool scan()
    {
        events.events.clear();
        app.scans->runScan (app.products);
        return pumpUntil ([&]
                          { return events.ended(); },
                          30000);
    }

    AppHarness app { []
                     {
                         return std::make_shared<kestro::test::FakePrivilegedInstallerService>();
                     } };
    ScanEvents events;
};
} // namespace

TEST_F (PluginScans, ProgressThenTheInventoryAndWhatChanged)
{
    Vst3Fixtures::make (vst3Root(), "Alpha", Vst3Fixtures::Variant::good);
    ASSERT_TRUE (scan());

    // At least one progress and the closing event.
    ASSERT_GE (events.events.size(), 2);
    EXPECT_TRUE (events.events[0].startsWith ("progress"))
        << events.events.joinIntoString ("|");
    EXPECT_EQ (events.events[events.events.size() - 1], "finished with scan");
    EXPECT_TRUE (namesIn (app.inventory.getLatestScan()["results"]["plugins"])
                     .contains ("Alpha"));
    EXPECT_TRUE (namesIn (app.inventory.lastDiff["added"]).contains ("Alpha"));
    EXPECT_FALSE (app.scans->isScanRunning());

    Vst3Fixtures::make (vst3Root(), "EchoSynth", Vst3Fixtures::Variant::good);
    ASSERT_TRUE (scan());
    // Compared as a whole list: Alpha, known from the first scan, must not be reported as added
    // again.
    EXPECT_EQ (namesIn (app.inventory.lastDiff["added"]),
               juce::StringArray { "EchoSynth" });
    EXPECT_TRUE (namesIn (app.inventory.lastDiff["unchanged"]).contains ("Alpha"));
}

TEST (PluginScanStartUp, TheStoredScanFillsTheInventoryWithEveryPluginAdded)
{
    const struct
    {
        const char* name;
        const char* storedScan; // empty: none stored
        const char* added;
    } cases[] = {
        { "a stored scan", R"({"results":{"plugins":[{"format":"vst3","path":"/p/Alpha.vst3","identity":{"name":"Alpha"}},{"format":"vst3","path":"/p/EchoSynth.vst3","identity":{"name":"EchoSynth"}}],"errors":[]}})", "Alpha,EchoSynth" },
        { "none stored", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppHarness app { []
                         { return std::make_shared<kestro::test::FakePrivilegedInstallerService>(); } };

        if (juce::String (c.storedScan).isNotEmpty())
        {
            // Written through a separate store before initialize() is called, so the scan reaches
            // the controller by way of the state file.
            backend::StateStore earlier (backend::BackendFacade::getStateFile());
            ASSERT_TRUE (earlier.load().wasOk());
            earlier.setLatestScan (juce::JSON::parse (c.storedScan));
            ASSERT_TRUE (earlier.save().wasOk());
        }

        ScanEvents events;
        app.scans->addListener (&events);
        app.scans->initialize();

        // The load runs on the job thread; a flush queued behind it completes after it.
        bool flushed = false;
        app.facade->flushState ([&] (juce::Result)
                                { flushed = true; });
        ASSERT_TRUE (pumpUntil ([&]
                                { return flushed; },
                                10000));
        // Gives a stray listener call time to arrive, as the test expects none below.
        pumpFor (50);

        EXPECT_EQ (namesIn (app.inventory.lastDiff["added"]).joinIntoString (","), c.added);
        EXPECT_EQ (app.inventory.getLatestScan().isObject(), juce::String (c.storedScan).isNotEmpty());
        EXPECT_TRUE (events.events.isEmpty());
        app.scans->removeListener (&events);
    }
}

TEST_F (PluginScans, CancelStopsAHangingScanAndIsReportedOnce)
{
    Vst3Fixtures::make (vst3Root(), "Alpha", Vst3Fixtures::Variant::hang);
    app.scans->runScan (app.products);
    ASSERT_TRUE (app.scans->isScanRunning());
    // Lets the scan get under way before it is cancelled.
    pumpFor (300);

    app.scans->cancelScan();
    pumpFor (500);

    // Cuts the text from the first "cancelled" on: "progress 0|cancelled" leaves "cancelled",
    // while a second cancel or a late finish leaves more and fails. With no cancel the cut is
    // empty and fails too.
    EXPECT_EQ (events.events.joinIntoString ("|").fromFirstOccurrenceOf (
                   "cancelled", true, false),
               "cancelled")
        << events.events.joinIntoString ("|");
    EXPECT_EQ (events.events.indexOf ("cancelled"), events.events.size() - 1);
    EXPECT_FALSE (app.scans->isScanRunning());
    EXPECT_FALSE (app.inventory.getLatestScan().isObject())
        << "the inventory stays as it was";
    // The hanging worker has to end as well, which may come later than the report, so it gets its
    // own wait of up to 20 seconds.
    EXPECT_TRUE (
        pumpUntil ([]
                   { return Vst3Fixtures::countScanWorkers() == 0; },
                   20000));
}
