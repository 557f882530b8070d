// An instrument goes the whole way: downloaded from the account server, installed silently by
// the real service from the unpacked archive with the chosen formats, found where this machine
// keeps plug-ins, and removed again by its own uninstaller. A long installer is cancelled.

#include "backend/InstrumentInstallJob.h"
#include "backend/InstrumentUninstallJob.h"
#include "backend/StateIds.h"
#include "support/InstallRoad.h"
#include "support/Pump.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using backend::InstrumentInstallJob;
using kestro::test::InstallRoad;
using kestro::test::ZipBuilder;
namespace ids = backend::StateIds;

namespace
{
// Turns name and value pairs into the object that tells a fake installer how to act. The var
// counts references to the object, so nothing has to delete it, and a name given twice keeps its
// last value.
juce::var behaviour (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

// Packs the installer under the given path in a new archive and returns the archive's bytes. The
// zip is written to a free file name in scratch and read back, so earlier archives stay untouched.
// If writing fails the block is empty and no error is reported here.
juce::MemoryBlock zipOf (const juce::File& scratch, const juce::String& entry, const juce::MemoryBlock& installer)
{
    const auto zip = scratch.getNonexistentChildFile ("product", ".zip");
    juce::MemoryBlock bytes;
    if (ZipBuilder().addFile (entry.toStdString(), installer).writeTo (zip).wasOk())
        zip.loadFileAsData (bytes);
    return bytes;
}
} // namespace

// Takes one made-up instrument from zip to uninstall in a single sandbox. The uninstall relies on
// what the install left behind, so the steps cannot be reordered, and each must succeed before the
// next is tried.
TEST (InstrumentInstallRoad, DownloadInstallAndUninstallThroughTheService)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;
    // The same plug-in name goes into the fake installer's behaviour below and into the paths
    // checked later; if they differ, the test looks for files that were never written. The title
    // has a space, so using it in place of the plug-in name would show.
    h.product.pluginName = "RoadTrip";
    h.product.title = "Road Trip";

    const auto scratch = h.sandbox.root().getChildFile ("scratch");
    scratch.createDirectory();
    const auto installer = InstallRoad::makeFakeInstaller (scratch, behaviour ({ { "role", "instrument" }, { "pluginName", "RoadTrip" } }));
    ASSERT_GT (installer.getSize(), 0u);

    // The installer sits in a subfolder of the archive, so the job has to find it there after
    // unpacking.
    const auto downloaded = road.download ("RoadTrip-Setup.zip", zipOf (scratch, "RoadTrip/Setup.exe", installer));
    ASSERT_TRUE (downloaded.existsAsFile()) << road.lastDownloadError;

    // VST2 is left off on purpose. With these two chosen, the installer must be started with
    // /COMPONENTS=app,vst3_64, and no VST2 file may appear.
    InstrumentInstallJob::Formats formats;
    formats.vst3 = true;
    formats.standalone = true;
    const auto installId = h.addRecord ("install");
    const auto installed = road.runInstall (new InstrumentInstallJob (&h.store, h.product, { downloaded }, installId, formats, h.installListener(), road.service, nullptr));
    ASSERT_TRUE (installed.wasOk()) << installed.getErrorMessage() << "\n"
                                    << kestro::test::CorvaneConsole::logText();

    const auto bundle = h.sandbox.kind ("vst3").getChildFile ("RoadTrip.vst3");
    const auto program = h.sandbox.kind ("programFiles").getChildFile ("Kestro/RoadTrip");
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/RoadTrip.so").existsAsFile());
    EXPECT_TRUE (program.getChildFile ("RoadTrip").existsAsFile());
    EXPECT_TRUE (program.getChildFile ("unins000.exe").existsAsFile());
    EXPECT_FALSE (h.sandbox.kind ("vst2").getChildFile ("RoadTrip.so").exists()) << "VST2 was not chosen";
    EXPECT_FALSE (downloaded.exists()) << "the download is deleted after the install";
    EXPECT_EQ (h.record (installId)[ids::state].toString(), "completed");

    const auto runs = road.installerRuns();
    // An ASSERT, because runs[0] is read next and would not exist if no run had been logged.
    ASSERT_EQ (runs.size(), 1);
    juce::StringArray argv;
    for (const auto& a : *runs[0]["argv"].getArray())
        argv.add (a.toString());
    EXPECT_TRUE (argv.contains ("/COMPONENTS=app,vst3_64")) << argv.joinIntoString (" ");
    // The documents folder handed to the installer has to be the sandbox's own, not that of the
    // account running the test.
    EXPECT_TRUE (argv.contains ("/UserDocuments=" + h.sandbox.kind ("documents").getFullPathName())) << argv.joinIntoString (" ");
    EXPECT_TRUE (argv.contains ("/VERYSILENT"));

    // The archive was unpacked in our private temp and is gone again.
    const auto extracted = h.sandbox.kind ("temp").getChildFile ("Kestro/Kestro Installer/extracted-archives");
    // Looking only at the top level is enough, since whatever is left of an unpacked archive would
    // show as an entry here.
    EXPECT_TRUE (extracted.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

    // The uninstall has its own record and listener and is given no file: it works from the
    // installed product, whose uninstaller was checked above as unins000.exe.
    const auto uninstallId = h.addRecord ("uninstall");
    const auto removed = road.runInstall (new backend::InstrumentUninstallJob (&h.store, h.product, uninstallId, h.uninstallListener(), road.service));
    ASSERT_TRUE (removed.wasOk()) << removed.getErrorMessage() << "\n"
                                  << kestro::test::CorvaneConsole::logText();
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (program.exists());
    EXPECT_EQ (h.record (uninstallId)[ids::state].toString(), "completed");
}

// Queues one job with two installers and cancels it while the first is asleep. The cancel has to
// stop the running process, end the job as cancelled and keep the second installer from starting.
TEST (InstrumentInstallRoad, LongInstallerIsCancelledQuickly)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;

    const auto scratch = h.sandbox.root().getChildFile ("scratch");
    scratch.createDirectory();
    // Ten minutes of sleep, so if the job ends soon after the cancel, it cannot be because the
    // installer finished by itself.
    const auto slow = InstallRoad::makeFakeInstaller (scratch, behaviour ({ { "role", "plain" }, { "sleepMs", 600000 } }));
    ASSERT_GT (slow.getSize(), 0u);
    // Both files hold the same bytes and differ only in name, which is how the logged arguments at
    // the end tell which of them ran.
    const auto first = h.downloadFolder().getChildFile ("Slow.exe");
    const auto second = h.downloadFolder().getChildFile ("Next.exe");
    h.downloadFolder().createDirectory();
    first.replaceWithData (slow.getData(), slow.getSize());
    second.replaceWithData (slow.getData(), slow.getSize());

    const auto jobId = h.addRecord ("install");
    // Goes through the job manager and not runInstall, which would wait for the result; the test
    // needs control back while the installer runs, and the job id to cancel it by.
    h.jobs->addJob (new InstrumentInstallJob (&h.store, h.product, { first, second }, jobId, {}, h.installListener(), road.service, nullptr));

    // Running once a process started from the sandbox's installer is alive.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! road.processesInSandbox().isEmpty(); },
                                          kestro::test::hangMs))
        << kestro::test::CorvaneConsole::logText();

    // It ends once the installer is stopped: left to itself, the installer would sleep far longer.
    ASSERT_TRUE (h.jobs->cancelJob (jobId));
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished(); },
                                          kestro::test::hangMs));
    EXPECT_EQ (h.events.finishedResult().getErrorMessage(), "Install cancelled by user.");
    // Cancelled is a state of its own in the record and must not be stored as failed, although the
    // result carries an error message.
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "cancelled");

    // Nothing it started is left, and the next installer never ran.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return road.processesInSandbox().isEmpty(); },
                                          kestro::test::hangMs))
        << road.processesInSandbox().joinIntoString ("\n");
    // The cancelled one may have logged its start before it was stopped; the next never ran.
    for (const auto& run : road.installerRuns())
        EXPECT_FALSE (juce::JSON::toString (run["argv"]).contains ("Next.exe")) << juce::JSON::toString (run);
}
