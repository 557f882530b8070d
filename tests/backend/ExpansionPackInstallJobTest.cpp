/*
 * Runs the expansion pack install job against a harness that records service calls, events, log
 * text and stored state, so the outcome is judged from outside the job. One test follows a
 * downloaded installer from staging to the stored location, another an installer unpacked from an
 * archive, and a table covers a cancel and the failures. Each test adds an "install" record first,
 * because the job is given that record's id and leaves its state there. The fake service does the
 * installer's work: its effect leaves content and a receipt, and the job takes the pack's location
 * from that receipt.
 */
#include "backend/ExpansionPackInstallJob.h"
#include "backend/StateIds.h"
#include "backend/ZipExtraction.h"
#include "shared/InstallUtils.h"
#include "support/InstallJobHarness.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using backend::ExpansionPackInstallJob;
using kestro::test::InstallJobHarness;
using kestro::test::makeExpansionPack;
using kestro::test::ZipBuilder;
namespace ids = backend::StateIds;

namespace
{
/** What the pack's installer does: leaves its content and writes one receipt. */
kestro::test::FakePrivilegedInstallerService::InstallerEffect writesReceipt (const juce::File& location)
{
    // The folder is captured by value, since this function has returned by the time the service
    // calls the effect.
    return [location] (const juce::String&, const juce::String&)
    {
        location.createDirectory();
        location.getChildFile ("Deep Bass.zlq2").replaceWithText ("content");
        // writeReceipt returns an error text, so an empty string means that the receipt was
        // written.
        return kestro::install::writeReceipt (kestro::install::receiptsFolder(), location).isEmpty()
                   ? juce::Result::ok()
                   : juce::Result::fail ("receipt not written");
    };
}

// Where a directly downloaded installer is placed before it runs. The tests compare paths with it
// and, in one failure row, block it with a file.
juce::File stagingFolder()
{
    return ExpansionPackInstallJob::getInstallerTempFolder().getChildFile ("pkgs");
}
} // namespace

TEST (ExpansionPackInstallJob, DownloadedInstallerIsStagedRunAndItsReceiptStored)
{
    InstallJobHarness h;
    makeExpansionPack (h);
    const auto jobId = h.addRecord ("install");
    const auto location = h.sandbox.kind ("commonAppData").getChildFile ("Kestro/FixtureSynth/Content");
    h.service->setInstallerEffect (writesReceipt (location));

    // A receipt there before the run is not the pack's.
    ASSERT_EQ (kestro::install::writeReceipt (kestro::install::receiptsFolder(), h.sandbox.root().getChildFile ("elsewhere")), "");
    // Taken after the unrelated receipt is written: the list serves as the expected receiptsBefore
    // of the run record and as the expected folder content once the job is done.
    const auto before = kestro::install::listReceiptNames (kestro::install::receiptsFolder());

    // The service runs the installer to its end whatever becomes of the program: the run is on
    // the disk, with the receipts there before it, when the service is asked.
    juce::String stagedContent;
    // Stays void if the state file can't be read, isn't valid JSON or has no active record with
    // this id; the checks on it below then fail rather than crash.
    juce::var recordOnDisk;
    h.service->setCallObserver ([&] (const auto& call)
                                {
                                    if (call.op != "executeInstaller")
                                        return;

                                    // The installer has to be read during the call, because the
                                    // staging folder is gone once the job has finished.
                                    stagedContent = juce::File (call.args[0]).loadFileAsString();
                                    juce::String text;
                                    const auto onDisk = backend::readCompressedTextFile (h.store.file, text).wasOk() ? juce::JSON::parse (text) : juce::var();

                                    if (const auto* active = onDisk[ids::jobs][ids::active].getArray())
                                        for (const auto& record : *active)
                                            if (record[ids::jobId].toString() == jobId)
                                                recordOnDisk = record; });

    const auto first = h.downloadFile ("DeepBass.exe", "first installer");
    const auto second = h.downloadFile ("Other.exe", "second installer");
    ASSERT_TRUE (h.run (new ExpansionPackInstallJob (&h.store, h.product, jobId, { first, second }, h.installListener(), h.service, nullptr)));
    ASSERT_TRUE (h.events.finishedResult().wasOk()) << h.events.finishedResult().getErrorMessage();

    const auto runs = h.service->callsOf ("executeInstaller");
    ASSERT_EQ (runs.size(), 1u) << "only the first installer runs";
    EXPECT_EQ (runs[0].args.joinIntoString ("|"), stagingFolder().getChildFile ("DeepBass.exe").getFullPathName() + "|/VERYSILENT|300000");
    EXPECT_EQ (stagedContent, "first installer");
    EXPECT_FALSE (stagingFolder().exists()) << "\"pkgs\" is removed after the run";

    EXPECT_EQ (h.store.getInstalledLocation (h.product.id), location);
    EXPECT_EQ (kestro::install::listReceiptNames (kestro::install::receiptsFolder()), before) << "the pack's receipt is consumed, no other";
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "completed");
    EXPECT_EQ (h.events.kindsText(), "started finished");

    // The key is the job id followed by the number of the run. With two installers in the set the
    // first run is still marked as the last, since the second is not going to run.
    EXPECT_EQ (recordOnDisk[ids::runKey].toString(), jobId + ".1");
    EXPECT_TRUE ((bool) recordOnDisk[ids::runIsLast]);
    EXPECT_EQ (recordOnDisk[ids::filePath].toString(), stagingFolder().getChildFile ("DeepBass.exe").getFullPathName());
    // Both sides become one-line JSON, so the lists are compared by content and a mismatch prints
    // readably.
    EXPECT_EQ (juce::JSON::toString (recordOnDisk[ids::receiptsBefore], true), juce::JSON::toString (juce::var (juce::Array<juce::var> { before[0] }), true));
}

TEST (ExpansionPackInstallJob, InstallerFromAnArchiveRunsWhereItWasUnpacked)
{
    InstallJobHarness h;
    makeExpansionPack (h);
    const auto jobId = h.addRecord ("install");
    h.service->setInstallerEffect (writesReceipt (h.sandbox.kind ("commonAppData").getChildFile ("Kestro/FixtureSynth/Content")));

    // An archive without an installer comes first, so the job has to go on to the second file
    // instead of failing on this one.
    const auto docs = h.downloadFolder().getChildFile ("docs.zip");
    ASSERT_TRUE (ZipBuilder().addText ("readme.txt", "r").writeTo (docs).wasOk());
    const auto pack = h.downloadFolder().getChildFile ("pack.zip");
    // z is added before a, yet a/Setup.exe is expected to run: the choice doesn't follow the order
    // of the entries in the archive.
    ASSERT_TRUE (ZipBuilder().addText ("z/Setup.exe", "z").addText ("a/Setup.exe", "a").writeTo (pack).wasOk());

    ASSERT_TRUE (h.run (new ExpansionPackInstallJob (&h.store, h.product, jobId, { docs, pack }, h.installListener(), h.service, nullptr)));
    ASSERT_TRUE (h.events.finishedResult().wasOk()) << h.events.finishedResult().getErrorMessage();

    const juce::File ran (h.service->callsOf ("executeInstaller")[0].args[0]);
    EXPECT_TRUE (ran.isAChildOf (backend::extractionTempRoot().getChildFile ("extracted-archives")));
    // Two levels up from the installer is the folder the archive was unpacked into, so the
    // relative path is "a/Setup.exe" whatever that folder is called.
    EXPECT_EQ (ran.getRelativePathFrom (ran.getParentDirectory().getParentDirectory()), "a/Setup.exe");
    EXPECT_FALSE (ran.exists());
}

TEST (ExpansionPackInstallJob, ErrorClassificationTable)
{
    // Texts for the user; the technical reason goes to the log. The first covers problems with the
    // downloaded files, the second failed runs and a missing receipt, the third a staging folder
    // that can't be made.
    const juce::String usable = "The download didn't include a usable installer. Try again or contact support.";
    const juce::String general = "Something went wrong while installing. Please try again. If it keeps failing, contact support.";
    const juce::String prepare = "Couldn't prepare the installer. Try again.";

    struct Case
    {
        const char* name;
        // Called with the row's own harness, since the files lie in that harness's download
        // folder.
        std::function<juce::Array<juce::File> (InstallJobHarness&)> files;
        std::function<void (InstallJobHarness&)> script;
        juce::String state;
        juce::String resultText;
        juce::String detail; // in the failure record; empty for a cancel
    };

    const auto oneExe = [] (InstallJobHarness& h)
    { return juce::Array<juce::File> { h.downloadFile ("Setup.exe") }; };
    const auto failRun = [] (const juce::String& text)
    {
        return [text] (InstallJobHarness& h)
        { h.service->script ("executeInstaller", { juce::Result::fail (text) }); };
    };

    // The first and third rows set the rule for a cancel: "Installer cancelled" ends the job as
    // cancelled, while "Installer file not found: /home/cancelled/Setup.exe" is a failure, so
    // searching the text for "cancel" would misjudge it. Details that end in ": " leave out what
    // follows, as the log is searched for the part given.
    const std::vector<Case> cases = {
        { "service cancelled the run", oneExe, failRun ("Installer cancelled"), "cancelled", "Installer cancelled", {} },
        { "installer failed", oneExe, failRun ("Installer exited with error code: 2"), "failed", general, "Installer exited with error code: 2" },
        { "a path holding the word cancel", oneExe, failRun ("Installer file not found: /home/cancelled/Setup.exe"), "failed", general, "Installer file not found: /home/cancelled/Setup.exe" },
        { "no receipt written", oneExe, {}, "failed", general, "No Receipt was written" },
        { "no installer", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("notes.txt") }; },
          {},
          "failed",
          usable,
          "No installer package found in download set" },
        { "download gone", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFolder().getChildFile ("gone.exe") }; },
          {},
          "failed",
          usable,
          "Download artifact does not exist: " },
        { "corrupt archive", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("pack.zip", "junk") }; },
          {},
          "failed",
          usable,
          "Failed to unzip artifact: Failed to open zip: " },
        { "staging folder blocked", [] (InstallJobHarness& h)
          {
              // A plain file named "pkgs" makes creating a folder of that name fail. Its parent
              // must exist before the file can be written.
              stagingFolder().getParentDirectory().createDirectory();
              stagingFolder().replaceWithText ("a file where the folder goes");
              return juce::Array<juce::File> { h.downloadFile ("Setup.exe") };
          },
          {},
          "failed",
          prepare,
          "Failed to create installer staging folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh harness for each row keeps scripts, call counts and logs apart; the count of
        // endTransaction below relies on that.
        InstallJobHarness h;
        makeExpansionPack (h);
        const auto jobId = h.addRecord ("install");
        const auto files = c.files (h);
        if (c.script)
            c.script (h);

        ASSERT_TRUE (h.run (new ExpansionPackInstallJob (&h.store, h.product, jobId, files, h.installListener(), h.service, nullptr)));

        EXPECT_EQ (h.events.finishedResult().getErrorMessage(), c.resultText);
        const auto record = h.record (jobId);
        EXPECT_EQ (record[ids::state].toString(), c.state);
        EXPECT_EQ (record[ids::error].toString(), c.resultText);
        // The transaction is closed once in each row, also when the job fails before an installer
        // is run.
        EXPECT_EQ (h.service->count ("endTransaction"), 1);
        EXPECT_EQ (h.store.getInstalledLocation (h.product.id), juce::File());

        const auto log = h.log.text();
        // A cancel isn't logged as a failure, so an empty detail asks for the absence of the
        // marker instead of a text.
        if (c.detail.isEmpty())
            EXPECT_FALSE (log.contains ("[FAILURE]")) << log;
        else
            EXPECT_TRUE (log.contains (c.detail)) << log;
    }
}
