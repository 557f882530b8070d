/*
 * Runs install jobs in a sandbox against a service that records its calls and can be scripted to
 * fail or block, then compares those calls with what the listener, the store and the log were
 * told. A test first adds a record to the harness store, because the job keeps its state under
 * that record's id, then places downloads and runs a job for them. Tests that act in the middle of
 * a run block the service, pump messages until an installer hangs in it, and only then cancel the
 * job or drop its listener.
 */
#include "backend/InstrumentInstallJob.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"
#include "shared/PipeProtocol.h"
#include "support/InstallJobHarness.h"
#include "support/Pump.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using backend::InstrumentInstallJob;
using kestro::test::InstallJobHarness;
using kestro::test::ZipBuilder;
namespace ids = backend::StateIds;

namespace
{
// Every expected install command line begins with this text. It is compared as a whole string, so
// the order and the single spaces count as much as the switches themselves.
const juce::String sixSwitches = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPPLICATIONS /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS";

// Returns a bare pointer that the caller must hand on: to the harness, to the job manager, or to a
// unique_ptr when a test runs the job itself. The null at the end is the plugin scanner, so a test
// that wants a scan has to construct its own job.
InstrumentInstallJob* makeJob (InstallJobHarness& h, const juce::String& jobId, const juce::Array<juce::File>& files, InstrumentInstallJob::Formats formats = {})
{
    return new InstrumentInstallJob (&h.store, h.product, files, jobId, formats, h.installListener(), h.service, nullptr);
}

// The folders are taken from the harness given, so this must be called on the same harness that
// ran the job. The quotes keep a path with spaces together as one switch.
juce::String folderSwitches (const InstallJobHarness& h)
{
    return "/UserDocuments=\"" + h.sandbox.kind ("documents").getFullPathName() + "\" /UserDesktop=\"" + h.sandbox.kind ("desktop").getFullPathName() + "\"";
}
} // namespace

// Checks the whole command line for each choice of formats, down to the exact text, since a switch
// lost or moved would otherwise go unnoticed.
TEST (InstrumentInstallJob, CommandLinePerFormatSet)
{
    struct Case
    {
        const char* name;
        // Positional flags, in the order VST2, VST3, Audio Unit, AAX, standalone. So { false,
        // true, false, false, true } asks for VST3 and standalone.
        InstrumentInstallJob::Formats formats;
        juce::String components; // the component switch, or empty when none is given
    };

    // The component list has an order of its own: "app" leads although standalone is the last
    // flag. An Audio Unit has no component here, so choosing it alone gives the same command line
    // as choosing nothing: no component switch at all, rather than an empty one.
    const Case cases[] = {
        { "vst3 and standalone", { false, true, false, false, true }, "/COMPONENTS=\"app,vst3_64\"" },
        { "every format", { true, true, true, true, true }, "/COMPONENTS=\"app,vst2,vst3_64,aax_64\"" },
        { "vst2 only", { true, false, false, false, false }, "/COMPONENTS=\"vst2\"" },
        { "aax only", { false, false, false, true, false }, "/COMPONENTS=\"aax_64\"" },
        { "audio unit only", { false, false, true, false, false }, {} },
        { "none", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh harness per case keeps the recorded calls apart, so that exactly one run can be
        // demanded below.
        InstallJobHarness h;
        const auto jobId = h.addRecord ("install");
        const auto installer = h.downloadFile ("Setup.exe");

        ASSERT_TRUE (h.run (makeJob (h, jobId, { installer }, c.formats)));
        EXPECT_TRUE (h.events.finishedResult().wasOk()) << h.events.finishedResult().getErrorMessage();

        const auto runs = h.service->callsOf ("executeInstaller");
        ASSERT_EQ (runs.size(), 1u);
        EXPECT_EQ (runs[0].args[0], installer.getFullPathName());
        // The space before the component switch belongs to that switch. With no components both
        // go, leaving one space between the fixed switches and the folder switches.
        EXPECT_EQ (runs[0].args[1], sixSwitches + (c.components.isEmpty() ? "" : " " + c.components) + " " + folderSwitches (h));
        EXPECT_EQ (runs[0].args[2], "1800000");
    }
}

// Covers two orders at once: the downloads keep the order in which they were given, and the
// installers of an archive run at that archive's place, sorted among themselves.
TEST (InstrumentInstallJob, InstallersRunInDownloadOrderThenSortedWithinArchives)
{
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");

    const auto first = h.downloadFile ("First.exe");
    const auto zip = h.downloadFolder().getChildFile ("Bundle.ZIP");
    // Entries go in out of order and with mixed case on purpose. Archive order would give Setup2,
    // Setup1, setup0, and a case-sensitive sort on the bare names would put setup0 last; the
    // expected order is setup0, Setup1, Setup2. The text file must be passed over.
    ASSERT_TRUE (ZipBuilder()
                     .addText ("b/Setup2.exe", "2")
                     .addText ("readme.txt", "r")
                     .addText ("a/Setup1.EXE", "1")
                     .addText ("A/setup0.exe", "0")
                     .writeTo (zip)
                     .wasOk());
    const auto last = h.downloadFile ("LAST.EXE");
    // Sits between the archive and the last installer in the job's list, to show that a download
    // of another kind is skipped without failing the job or breaking the order.
    const auto notes = h.downloadFile ("notes.pdf");

    juce::StringArray presentWhileRunning;
    // Whether a file exists has to be asked during the call. The unpacked installers are gone once
    // the job is over, so a later look could not tell whether they were there when needed.
    h.service->setCallObserver ([&] (const auto& call)
                                {
                                    if (call.op == "executeInstaller")
                                        presentWhileRunning.add (juce::File (call.args[0]).existsAsFile() ? "yes" : "no"); });

    ASSERT_TRUE (h.run (makeJob (h, jobId, { first, zip, notes, last })));
    ASSERT_TRUE (h.events.finishedResult().wasOk()) << h.events.finishedResult().getErrorMessage();

    juce::StringArray names;
    juce::File extractionFolder;
    for (const auto& call : h.service->callsOf ("executeInstaller"))
    {
        const juce::File exe (call.args[0]);
        names.add (exe.getFileName());
        // The entry lies one folder deep, as A/setup0.exe, so two steps up from the file lead to
        // the folder the archive was unpacked into.
        if (exe.getFileName() == "setup0.exe")
            extractionFolder = exe.getParentDirectory().getParentDirectory();
    }

    // Extensions count ignoring case, inside archives as well.
    EXPECT_EQ (names.joinIntoString ("|"), "First.exe|setup0.exe|Setup1.EXE|Setup2.exe|LAST.EXE");
    EXPECT_EQ (presentWhileRunning, juce::StringArray ({ "yes", "yes", "yes", "yes", "yes" }));
    EXPECT_FALSE (extractionFolder.exists()) << "unpacked installers are removed with the job";
    // One transaction spans all five runs, instead of one being opened for each installer.
    EXPECT_EQ (h.service->opsText(), "beginNewTransaction executeInstaller executeInstaller executeInstaller executeInstaller executeInstaller endTransaction");

    const auto record = h.record (jobId);
    EXPECT_EQ (record[ids::state].toString(), "completed");
    // With several installers the record ends up naming the last one run, not the archive and not
    // the skipped document.
    EXPECT_EQ (record[ids::filePath].toString(), last.getFullPathName());
    EXPECT_EQ (h.events.kindsText(), "started finished");
}

TEST (InstrumentInstallJob, EachRunIsOnDiskBeforeTheServiceIsAskedToRunIt)
{
    // The service runs an installer to its end whatever becomes of the program: a program killed
    // meanwhile leaves the next one the record of the run to follow.
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");
    juce::StringArray runsOnDisk;

    // Reads the store's file instead of its memory, since only what is on disk outlives the
    // process. If the file can't be read or parsed, the lookup finds no array and nothing is
    // added, so a record written too late shows up as a missing key in the final comparison.
    h.service->setCallObserver ([&] (const auto& call)
                                {
                                    if (call.op != "executeInstaller")
                                        return;

                                    juce::String text;
                                    const auto onDisk = backend::readCompressedTextFile (h.store.file, text).wasOk() ? juce::JSON::parse (text) : juce::var();

                                    if (const auto* active = onDisk[ids::jobs][ids::active].getArray())
                                        for (const auto& record : *active)
                                            if (record[ids::jobId].toString() == jobId)
                                                runsOnDisk.add (record[ids::runKey].toString()); });

    ASSERT_TRUE (h.run (makeJob (h, jobId, { h.downloadFile ("First.exe"), h.downloadFile ("Second.exe") })));
    ASSERT_TRUE (h.events.finishedResult().wasOk()) << h.events.finishedResult().getErrorMessage();
    // Run keys are the job id, a dot and a count that starts at 1, so two installers of one job
    // can be told apart.
    EXPECT_EQ (runsOnDisk.joinIntoString (" "), jobId + ".1 " + jobId + ".2");
}

// Each row makes the job fail at a different step and checks four things together: the text shown
// to the customer, the technical detail in the log, the calls the service received, and that the
// downloads survive for another try.
TEST (InstrumentInstallJob, FailureTable)
{
    struct Case
    {
        const char* name;
        // A function rather than a list, because the paths lie in the sandbox of a harness that is
        // created anew for each row.
        std::function<juce::Array<juce::File> (InstallJobHarness&)> files;
        std::function<void (InstallJobHarness&)> script;
        juce::String customerText;
        // Only looked for somewhere in the log, so rows whose message goes on with a path can stop
        // before it.
        juce::String detailPrefix;
        juce::StringArray ops;
    };

    // Every row expects the closing call, even those where the transaction could not begin. A job
    // that returned early without it would fail here.
    const auto begin = juce::String ("beginNewTransaction");
    const auto end = juce::String ("endTransaction");
    const auto run = juce::String ("executeInstaller");

    // The first two rows fail with the same service error and differ only in whether a copy of the
    // service was placed beforehand. That alone decides between asking for a restart of the app
    // and saying that the helper was not set up. In the last row the run appears once: after the
    // first installer fails, the second is not started.
    const std::vector<Case> cases = {
        { "transaction cannot begin", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("Setup.exe") }; },
          [] (InstallJobHarness& h)
          { h.placeServiceCopy(), h.service->script ("beginNewTransaction", { juce::Result::fail ("Failed to connect to Corvane service") }); },
          "Lost connection to the install helper. Restart the app and try again.",
          "Failed to start privileged transaction: Failed to connect to Corvane service",
          { begin, end } },
        { "the machine was never set up", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("Setup.exe") }; },
          [] (InstallJobHarness& h)
          { h.service->script ("beginNewTransaction", { juce::Result::fail ("Failed to connect to Corvane service") }); },
          backend::InstallTexts::helperNotSetUp,
          "Failed to start privileged transaction: Failed to connect to Corvane service",
          { begin, end } },
        { "nothing downloaded", [] (InstallJobHarness&)
          { return juce::Array<juce::File>(); },
          {},
          "Nothing was downloaded for this product. Try again.",
          "No download artifacts",
          { begin, end } },
        { "download missing", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFolder().getChildFile ("gone.exe") }; },
          {},
          "The downloaded installer is missing. Try downloading again.",
          "Installer file not found: ",
          { begin, end } },
        { "corrupt archive", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("broken.zip", "not a zip") }; },
          {},
          "Couldn't unpack the download. Try again.",
          "Failed to decompress zip: Failed to open zip: ",
          { begin, end } },
        { "no installer anywhere", [] (InstallJobHarness& h)
          {
              // A sound archive without an installer, paired with a text file. Neither is an error
              // by itself; the job fails only because the whole set yields nothing to run.
              auto zip = h.downloadFolder().getChildFile ("docs.zip");
              ZipBuilder().addText ("manual.pdf", "m").writeTo (zip);
              return juce::Array<juce::File> { h.downloadFile ("notes.txt"), zip };
          },
          {},
          "The download didn't include a usable installer. Try again or contact support.",
          "No valid .exe installer found in download set",
          { begin, end } },
        { "first of two installers fails", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("One.exe"), h.downloadFile ("Two.exe") }; },
          [] (InstallJobHarness& h)
          { h.service->script ("executeInstaller", { juce::Result::fail ("Installer exited with error code: 3") }); },
          "The installer didn't finish successfully. Try again. If it keeps failing, contact support.",
          "Installer exited with error code: 3",
          { begin, run, end } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstallJobHarness h;
        const auto jobId = h.addRecord ("install");
        const auto files = c.files (h);
        // Noted before the run, because one row names a file that does not exist and it can't be
        // expected to survive.
        juce::Array<juce::File> present;
        for (const auto& f : files)
            if (f.existsAsFile())
                present.add (f);
        if (c.script)
            c.script (h);

        ASSERT_TRUE (h.run (makeJob (h, jobId, files)));

        // The same customer text must reach both the listener and the stored record, while the
        // technical detail is looked for in the log alone.
        EXPECT_EQ (h.events.finishedResult().getErrorMessage(), c.customerText);
        EXPECT_EQ (h.service->opsText(), c.ops.joinIntoString (" "));

        const auto record = h.record (jobId);
        EXPECT_EQ (record[ids::state].toString(), "failed");
        EXPECT_EQ (record[ids::error].toString(), c.customerText);

        const auto log = h.log.text();
        EXPECT_TRUE (log.contains ("[FAILURE]")) << log;
        EXPECT_TRUE (log.contains (c.detailPrefix)) << log;
        EXPECT_TRUE (log.contains (jobId)) << log;
        for (const auto& f : present)
            EXPECT_TRUE (f.existsAsFile()) << "a failed install keeps the downloads";
    }
}

// Two installers are given so that the test shows both effects of a cancel: the running one is
// told to stop and the one after it is not begun.
TEST (InstrumentInstallJob, CancelWhileInstallerRunsStopsIt)
{
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");
    const auto files = juce::Array<juce::File> { h.downloadFile ("One.exe"), h.downloadFile ("Two.exe") };
    h.service->setBlockInstallers (true);

    h.jobs->addJob (makeJob (h, jobId, files));
    // The cancel has to arrive while the installer is running. Sent earlier, it could end the job
    // before there was anything to terminate.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.service->isInstallerBlocked(); }));

    EXPECT_TRUE (h.jobs->cancelJob (jobId));
    // The finished event alone is not enough, as the job may still be in the pool when it arrives.
    // Waiting for both lets the calls be counted after the last of them.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished() && h.jobs->pool.getNumJobs() == 0; }));

    EXPECT_EQ (h.events.finishedResult().getErrorMessage(), "Install cancelled by user.");
    const auto record = h.record (jobId);
    EXPECT_EQ (record[ids::state].toString(), "cancelled");
    EXPECT_EQ (record[ids::error].toString(), "Install cancelled by user.");
    // A cancel is the user's choice, so it is recorded as its own state and leaves no failure
    // entry in the log.
    EXPECT_FALSE (h.log.text().contains ("[FAILURE]"));

    // The stop went out from another thread while the job's thread was still waiting.
    const auto terminates = h.service->callsOf ("terminateInstaller");
    ASSERT_EQ (terminates.size(), 1u);
    EXPECT_EQ (terminates[0].args[0], "0");
    EXPECT_NE (terminates[0].thread, h.service->callsOf ("executeInstaller")[0].thread);
    EXPECT_EQ (h.service->count ("executeInstaller"), 1) << "the second installer never runs";
    EXPECT_EQ (h.service->count ("endTransaction"), 1);
}

TEST (InstrumentInstallJob, AJobToldToExitOnceItHasEndedStopsNoInstaller)
{
    // The stop would reach every run of the user's: another program's installer among them.
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");
    h.service->script ("executeInstaller", { juce::Result::fail (backend::installer::PipeTexts::installerAlreadyRunning) });

    // Run directly on the test's thread and held by the test, so the job object still exists after
    // its run has ended. In a manager it would be deleted then, and there would be nothing left to
    // signal.
    const std::unique_ptr<InstrumentInstallJob> job (makeJob (h, jobId, { h.downloadFile ("Setup.exe") }));
    EXPECT_EQ (job->runJob(), juce::ThreadPoolJob::jobHasFinished);
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "failed");

    // As its manager tells every job it still holds when it goes.
    job->signalJobShouldExit();
    // A stop is sent from another thread, so its absence can only be shown by giving it time: the
    // wait must run out after 1000 ms without a call.
    EXPECT_FALSE (h.service->waitForCount ("terminateInstaller", 1, 1000)) << h.service->opsText();
}

TEST (InstrumentInstallJob, ListenerGoneMeanwhileIsNotCalled)
{
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");
    h.service->setBlockInstallers (true);

    auto listener = std::make_unique<kestro::test::JobEvents>();
    // The job gets only a weak reference, which turns null when the listener is destroyed. A plain
    // pointer would dangle as soon as the test resets it.
    h.jobs->addJob (new InstrumentInstallJob (&h.store, h.product, { h.downloadFile ("Setup.exe") }, jobId, {}, juce::WeakReference<backend::InstallJob::Listener> (listener.get()), h.service, nullptr));
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.service->isInstallerBlocked(); }));
    listener.reset();

    h.service->releaseInstallers();
    // No listener is left to report the end, so the stored record is watched instead. It must
    // still reach its final state.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.record (jobId)[ids::state].toString() == "completed"; }));
    // Goes on delivering messages for a moment, so that a callback still queued for the destroyed
    // listener would run inside this test.
    kestro::test::pumpFor (100);
}

TEST (InstrumentInstallJob, SuccessDeletesOnlyTheDownloadsOfTheJob)
{
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");
    const auto installer = h.downloadFile ("Setup.exe");
    const auto elsewhere = h.sandbox.root().getChildFile ("elsewhere.bin");
    elsewhere.replaceWithText ("keep");

    auto* entry = new juce::DynamicObject();
    entry->setProperty (ids::productId, h.product.id);
    // The store's entry lists both files, but the second lies outside the download folder and was
    // not given to the job. Deleting whatever the entry names would take it too.
    entry->setProperty (ids::filePaths, juce::Array<juce::var> { installer.getFullPathName(), elsewhere.getFullPathName() });
    // The object is reference counted and the var takes hold of it, so it is not deleted by hand.
    h.store.recordDownload (juce::var (entry));

    ASSERT_TRUE (h.run (makeJob (h, jobId, { installer })));
    ASSERT_TRUE (h.events.finishedResult().wasOk());

    EXPECT_FALSE (installer.exists());
    EXPECT_TRUE (elsewhere.existsAsFile());
    // The entry disappears as a whole, although one of the files it listed is still on disk.
    EXPECT_EQ (h.store.snapshot()[ids::downloads].size(), 0);
}

TEST (InstrumentInstallJob, ScanAfterSuccessIsMergedBeforeTheRecordCompletes)
{
    InstallJobHarness h;
    const auto jobId = h.addRecord ("install");
    backend::PluginScanner scanner;
    EXPECT_TRUE (h.store.getLatestScan().isVoid() || h.store.getLatestScan()[ids::scanId].toString().isEmpty());

    juce::String stateWhenFinished;
    juce::var scanWhenFinished;
    struct Watcher : backend::InstallJob::Listener
    {
        std::function<void()> onFinished;
        void onInstallStarted (juce::String, const kestro::licensing::ProductModel&) override {}
        void onInstallFinished (juce::String, const kestro::licensing::ProductModel&, const backend::JobOutcome&) override { onFinished(); }
    } watcher;
    bool finished = false;
    // State and scan are sampled inside the callback, since a look after the wait would also pass
    // if the scan were merged late. The flag is set last, so the pump can't stop before both
    // samples are taken.
    watcher.onFinished = [&]
    {
        stateWhenFinished = h.record (jobId)[ids::state].toString();
        scanWhenFinished = h.store.snapshot()[ids::scans][ids::latest];
        finished = true;
    };

    h.jobs->addJob (new InstrumentInstallJob (&h.store, h.product, { h.downloadFile ("Setup.exe") }, jobId, {}, juce::WeakReference<backend::InstallJob::Listener> (&watcher), h.service, &scanner));
    // The scanner and the watcher are locals that go before the harness does, so the job must have
    // left the pool by the end of the test. The longer limit leaves room for a real scan.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return finished && h.jobs->pool.getNumJobs() == 0; },
                                          30000));

    EXPECT_EQ (stateWhenFinished, "completed");
    EXPECT_TRUE (scanWhenFinished[ids::scanId].toString().isNotEmpty()) << juce::JSON::toString (scanWhenFinished);
}
