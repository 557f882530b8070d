/*
 * Runs the preset pack install job against a scripted service and a sandbox. The job unpacks each
 * archive among the downloads, passes the unpacked folder and the product's patches folder to the
 * service, and removes the unpacked copy, with the calls enclosed in one transaction. The first
 * test follows a successful install and the second goes through the ways it can fail, checking the
 * customer's text, the log, the record and the calls made.
 */
#include "backend/PresetPackInstallJob.h"
#include "backend/StateIds.h"
#include "shared/ProductFolders.h"
#include "support/InstallJobHarness.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using kestro::test::InstallJobHarness;
using kestro::test::ZipBuilder;
namespace ids = backend::StateIds;

namespace
{
// Writes a real archive holding one preset inside a collection folder. The download folder is
// created first, as a test may call this before any other download exists.
juce::File presetZip (const InstallJobHarness& h, const juce::String& name)
{
    const auto zip = h.downloadFolder().getChildFile (name);
    zip.getParentDirectory().createDirectory();
    ZipBuilder().addText ("Night Pads/pad1.xml", "<preset/>").writeTo (zip);
    return zip;
}
} // namespace

TEST (PresetPackInstallJob, ArchivesGoToTheServiceAndTheRestIsSkipped)
{
    InstallJobHarness h;
    // Called without its namespace: the compiler finds it through the harness argument.
    makePresetPack (h);
    const auto jobId = h.addRecord ("install");
    const auto exe = h.downloadFile ("Setup.exe");
    // The upper-case extension shows that archives are recognised whatever the case of their
    // ending.
    const auto zip = presetZip (h, "Night Pads.ZIP");

    juce::StringArray seenAtCall;
    // The unpacked folder exists only while the job runs, so its content has to be read during the
    // call; afterwards there is nothing left to look at.
    h.service->setCallObserver ([&] (const auto& call)
                                {
                                    if (call.op == "installPresetPack")
                                        seenAtCall.add (juce::File (call.args[0]).getChildFile ("Night Pads/pad1.xml").loadFileAsString()); });

    ASSERT_TRUE (h.run (new backend::PresetPackInstallJob (&h.store, h.product, jobId, { exe, zip }, h.installListener(), h.service, nullptr)));
    ASSERT_TRUE (h.events.finishedResult().wasOk()) << h.events.finishedResult().getErrorMessage();

    // Two files went in but one install call came out, so the .exe was passed over without failing
    // the job.
    EXPECT_EQ (h.service->opsText(), "beginNewTransaction installPresetPack endTransaction");
    const auto call = h.service->callsOf ("installPresetPack")[0];
    EXPECT_EQ (call.args[1], kestro::install::patchesFolderFor ("FixtureSynth").getFullPathName());
    EXPECT_EQ (seenAtCall.joinIntoString ("|"), "<preset/>");
    EXPECT_FALSE (juce::File (call.args[0]).exists()) << "unpacked copy removed once installed";
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "completed");
}

// Each failure has two texts: a general one for the customer and the exact cause, which goes to
// the log. The list of calls shows how far the job got.
TEST (PresetPackInstallJob, FailureTable)
{
    struct Case
    {
        const char* name;
        // A function and not a list, because the paths lie in a sandbox that is only made when the
        // row runs.
        std::function<juce::Array<juce::File> (InstallJobHarness&)> files;
        std::function<void (InstallJobHarness&)> script;
        juce::String customerText;
        juce::String detail;
        juce::String ops;
    };

    // The first four rows fail before the service is asked to install anything, yet the
    // transaction is still opened and closed. In the last row the scripted results are used in
    // turn: a.zip succeeds, b.zip is refused, and so two install calls are expected.
    const std::vector<Case> cases = {
        { "no archive among the downloads", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("Setup.exe") }; },
          {},
          "The download didn't include a usable installer. Try again or contact support.",
          "No valid .zip preset pack found in download set",
          "beginNewTransaction endTransaction" },
        { "nothing downloaded", [] (InstallJobHarness&)
          { return juce::Array<juce::File>(); },
          {},
          "Nothing was downloaded for this product. Try again.",
          "No download artifacts",
          "beginNewTransaction endTransaction" },
        { "download gone", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFolder().getChildFile ("gone.zip") }; },
          {},
          "The downloaded installer is missing. Try downloading again.",
          "Download artifact does not exist: ",
          "beginNewTransaction endTransaction" },
        { "corrupt archive", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { h.downloadFile ("bad.zip", "junk") }; },
          {},
          "Couldn't unpack the download. Try again.",
          "Failed to unzip artifact: Failed to open zip: ",
          "beginNewTransaction endTransaction" },
        { "second archive refused", [] (InstallJobHarness& h)
          { return juce::Array<juce::File> { presetZip (h, "a.zip"), presetZip (h, "b.zip") }; },
          [] (InstallJobHarness& h)
          { h.service->script ("installPresetPack", { juce::Result::ok(), juce::Result::fail ("Source directory not found: /x") }); },
          "Something went wrong while installing. Please try again. If it keeps failing, contact support.",
          "Failed to install preset pack: Source directory not found: /x",
          "beginNewTransaction installPresetPack installPresetPack endTransaction" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new harness for each row keeps calls, log and records of one failure out of the next.
        InstallJobHarness h;
        makePresetPack (h);
        const auto jobId = h.addRecord ("install");
        const auto files = c.files (h);
        // Rows without a script hold an empty function, and calling that would throw.
        if (c.script)
            c.script (h);

        ASSERT_TRUE (h.run (new backend::PresetPackInstallJob (&h.store, h.product, jobId, files, h.installListener(), h.service, nullptr)));

        EXPECT_EQ (h.events.finishedResult().getErrorMessage(), c.customerText);
        EXPECT_EQ (h.service->opsText(), c.ops);
        EXPECT_EQ (h.record (jobId)[ids::state].toString(), "failed");
        // Some details end where a path would follow, so the log is searched for the text and not
        // compared whole.
        EXPECT_TRUE (h.log.text().contains (c.detail)) << h.log.text();

        // This holds for a.zip too, which had been installed before b.zip was refused. The missing
        // file is left out, as it never existed.
        for (const auto& f : files)
            if (f.getFileName() != "gone.zip")
                EXPECT_TRUE (f.existsAsFile()) << "downloads stay after a failure";
    }
}
