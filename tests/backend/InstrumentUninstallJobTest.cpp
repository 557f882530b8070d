/*
 * Runs uninstall jobs against the recording service of the harness and checks which calls they
 * make, in what order, and how the outcome reaches the listener, the stored record and the log.
 * The uninstaller and the library file are placed where the product folder helpers say they
 * belong, so the job has to find them by the plugin name alone. Files and scripted failures must
 * be in place before the job starts, because it looks for them as it runs.
 */
#include "backend/InstrumentUninstallJob.h"
#include "backend/StateIds.h"
#include "shared/ProductFolders.h"
#include "support/InstallJobHarness.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

using backend::InstrumentUninstallJob;
using kestro::test::InstallJobHarness;
namespace ids = backend::StateIds;

namespace
{
InstrumentUninstallJob* makeJob (InstallJobHarness& h, const juce::String& jobId)
{
    return new InstrumentUninstallJob (&h.store, h.product, jobId, h.uninstallListener(), h.service);
}

// Creates the folder first, since writing the file does not create its parent. The content is
// never executed; the job only needs a file at that path, because the run itself goes to the
// recording service.
juce::File placeUninstaller (const InstallJobHarness& h)
{
    auto uninstaller = kestro::install::programFilesFolderFor (h.product.pluginName).getChildFile ("unins000.exe");
    uninstaller.getParentDirectory().createDirectory();
    uninstaller.replaceWithText ("uninstaller");
    return uninstaller;
}
} // namespace

TEST (InstrumentUninstallJob, OutcomeTable)
{
    // Names the product, not the plugin: the text stays the same in the last test, where the
    // plugin name is changed.
    const juce::String locateText = "Could not locate uninstaller for Fixture Synth.\nPlease contact support for assistance.";

    struct Case
    {
        const char* name;
        bool uninstallerPresent;
        bool libraryPresent;
        std::function<void (InstallJobHarness&)> script;
        juce::String state;
        // Compared with the result's error message, which is empty for a successful result, so one
        // comparison serves both outcomes.
        juce::String resultText; // empty: ok
        juce::String ops;
    };

    // The library goes before the uninstaller runs, and failing to delete it is tolerated: that
    // row still completes. A missing uninstaller or a failed start of the transaction is final,
    // and then nothing is deleted or run, even where both files are present. The closing call
    // comes in every row. A timeout reported by the service becomes a general text for the
    // customer.
    const std::vector<Case> cases = {
        { "uninstalls", true, false, {}, "completed", {}, "beginNewTransaction executeInstaller endTransaction" },
        { "library deleted first", true, true, {}, "completed", {}, "beginNewTransaction deleteResource executeInstaller endTransaction" },
        { "library that can't be deleted doesn't stop it", true, true, [] (InstallJobHarness& h)
          { h.service->script ("deleteResource", { juce::Result::fail ("Failed to delete resource, most likely due to permissions.") }); },
          "completed",
          {},
          "beginNewTransaction deleteResource executeInstaller endTransaction" },
        { "uninstaller missing", false, false, {}, "failed", locateText, "beginNewTransaction endTransaction" },
        { "uninstaller fails", true, false, [] (InstallJobHarness& h)
          { h.service->script ("executeInstaller", { juce::Result::fail ("Installer timed out") }); },
          "failed",
          "Something went wrong while uninstalling. Please try again. If it keeps failing, contact support.",
          "beginNewTransaction executeInstaller endTransaction" },
        { "transaction cannot begin", true, true, [] (InstallJobHarness& h)
          { h.placeServiceCopy(), h.service->script ("beginNewTransaction", { juce::Result::fail ("Failed to connect to Corvane service") }); },
          "failed",
          "Lost connection to the install helper. Restart the app and try again.",
          "beginNewTransaction endTransaction" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstallJobHarness h;
        const auto jobId = h.addRecord ("uninstall");
        // An empty file when none is placed. It is not compared with anything, because the check
        // on the path needs both a placed uninstaller and a recorded run.
        const auto uninstaller = c.uninstallerPresent ? placeUninstaller (h) : juce::File();
        const auto library = kestro::install::mdlLibFileFor (h.product.pluginName);
        if (c.libraryPresent)
        {
            library.getParentDirectory().createDirectory();
            library.replaceWithText ("lib");
        }
        if (c.script)
            c.script (h);

        ASSERT_TRUE (h.run (makeJob (h, jobId)));

        EXPECT_EQ (h.events.finishedResult().getErrorMessage(), c.resultText);
        EXPECT_EQ (h.service->opsText(), c.ops);
        EXPECT_EQ (h.record (jobId)[ids::state].toString(), c.state);
        // Holds for each row, so a listener hears of the start even when the job fails at its very
        // first call.
        EXPECT_EQ (h.events.kindsText(), "started finished");

        if (c.uninstallerPresent && h.service->count ("executeInstaller") == 1)
        {
            const auto run = h.service->callsOf ("executeInstaller")[0];
            // Joining the arguments checks their number as well as their values: the path, one
            // silent switch and the limit, with none of the extra switches an install passes.
            EXPECT_EQ (run.args.joinIntoString ("|"), uninstaller.getFullPathName() + "|/VERYSILENT|300000");
        }

        // Applies to the row where the deletion fails too, since the call is recorded whatever it
        // returns.
        if (h.service->count ("deleteResource") == 1)
            EXPECT_EQ (h.service->callsOf ("deleteResource")[0].args[0], library.getFullPathName());

        if (c.resultText.isNotEmpty())
        {
            const auto log = h.log.text();
            EXPECT_TRUE (log.contains ("uninstall")) << log;
            // Unlike an install, where the log is searched for the technical detail, here it must
            // hold the text the customer saw.
            EXPECT_TRUE (log.contains (c.resultText)) << log;
        }
    }
}

TEST (InstrumentUninstallJob, CancelWhileUninstallerRuns)
{
    InstallJobHarness h;
    const auto jobId = h.addRecord ("uninstall");
    placeUninstaller (h);
    h.service->setBlockInstallers (true);

    h.jobs->addJob (makeJob (h, jobId));
    // Without this wait the cancel could come before the uninstaller runs, and no call to
    // terminate it would be expected.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.service->isInstallerBlocked(); }));
    EXPECT_TRUE (h.jobs->cancelJob (jobId));
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished() && h.jobs->pool.getNumJobs() == 0; }));

    EXPECT_EQ (h.events.finishedResult().getErrorMessage(), "Uninstall cancelled");
    // The listener and the record get different wordings here: the short one is handed to the
    // listener, the longer one is stored.
    EXPECT_EQ (h.record (jobId)[ids::error].toString(), "Uninstall cancelled by user.");
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "cancelled");
    EXPECT_EQ (h.service->count ("terminateInstaller"), 1);
    EXPECT_EQ (h.service->count ("endTransaction"), 1);
    EXPECT_FALSE (h.log.text().contains ("[FAILURE]"));
}

TEST (InstrumentUninstallJob, UnusablePluginNameFindsNoUninstaller)
{
    InstallJobHarness h;
    // Taken as a path, this name would climb two folders up and out of the programs folder. It is
    // set before the job is built, as the job receives the product at that point.
    h.product.pluginName = "../../Synth";
    const auto jobId = h.addRecord ("uninstall");

    ASSERT_TRUE (h.run (makeJob (h, jobId)));
    EXPECT_TRUE (h.events.finishedResult().getErrorMessage().startsWith ("Could not locate uninstaller for Fixture Synth."));
    // The name is turned down only after the transaction has begun, so the pair of calls still
    // appears, with no run or deletion between them.
    EXPECT_EQ (h.service->opsText(), "beginNewTransaction endTransaction");
}
