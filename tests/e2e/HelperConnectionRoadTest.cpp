// What lies between the program's install jobs and the real service: a connection the service
// closed while it sat idle, and a service killed in the middle of an install.

#include "backend/InstrumentInstallJob.h"
#include "backend/JobManager.h"
#include "backend/StateIds.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "shared/PipeProtocol.h"
#include "support/InstallRoad.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <csignal>

using backend::InstrumentInstallJob;
using kestro::test::CorvaneConsole;
using kestro::test::InstallRoad;
namespace ids = backend::StateIds;

namespace
{
/** A fake installer's bytes that sleeps so long before it ends well. */
juce::MemoryBlock fakeInstaller (InstallRoad& road, int sleepMs)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("role", "plain");
    o->setProperty ("sleepMs", sleepMs);
    const auto scratch = road.h.sandbox.root().getChildFile ("scratch");
    scratch.createDirectory();
    return InstallRoad::makeFakeInstaller (scratch, juce::var (o));
}

/** An installer in the download folder, written afresh (a finished install deletes its download). */
juce::File placeInstaller (InstallRoad& road, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = road.h.downloadFolder().getChildFile (name);
    road.h.downloadFolder().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** Starts an install of the sleeping installer on the road's job manager; true once it runs. */
bool startSlowInstall (InstallRoad& road, const juce::MemoryBlock& slow, const juce::String& jobId)
{
    auto& h = road.h;
    h.events.events.clear();
    h.jobs->addJob (new InstrumentInstallJob (&h.store, h.product, { placeInstaller (road, "Slow.exe", slow) }, jobId, {}, h.installListener(), road.service, nullptr));
    return kestro::test::pumpUntil ([&]
                                    { return ! road.processesInSandbox().isEmpty(); },
                                    20000);
}

juce::Result install (InstallRoad& road, const juce::File& installer)
{
    auto& h = road.h;
    return road.runInstall (new InstrumentInstallJob (&h.store, h.product, { installer }, h.addRecord ("install"), {}, h.installListener(), road.service, nullptr));
}
} // namespace

TEST (HelperConnectionRoad, AnInstallAfterTheServiceClosedTheIdleConnectionGoesThrough)
{
    InstallRoad road;
    juce::StringPairArray environment;
    environment.set ("KESTRO_IDLE_CLOSE_MS", "300");
    const auto started = road.start (environment);
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();

    const auto installer = fakeInstaller (road, 0);
    ASSERT_GT (installer.getSize(), 0u);

    const auto first = install (road, placeInstaller (road, "Setup.exe", installer));
    ASSERT_TRUE (first.wasOk()) << first.getErrorMessage() << "\n"
                                << CorvaneConsole::logText();

    // The job's connection is left idle until the service closes it.
    ASSERT_TRUE (kestro::test::pumpUntil ([]
                                          { return CorvaneConsole::logText().contains ("Closing a connection idle for"); },
                                          10000));

    const auto second = install (road, placeInstaller (road, "Setup.exe", installer));
    EXPECT_TRUE (second.wasOk()) << second.getErrorMessage() << "\n"
                                 << road.h.log.text();
    EXPECT_EQ (road.installerRuns().size(), 2);
}

TEST (HelperConnectionRoad, AKilledServiceTakesItsInstallerAlongAndTheNextInstallStartsItAgain)
{
    InstallRoad road;
    const auto started = road.startRegistered();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;

    const auto slow = fakeInstaller (road, 60000);
    const auto quick = fakeInstaller (road, 0);
    ASSERT_GT (slow.getSize(), 0u);
    ASSERT_GT (quick.getSize(), 0u);

    const auto jobId = h.addRecord ("install");
    ASSERT_TRUE (startSlowInstall (road, slow, jobId));

    const auto servicePid = InstallRoad::registeredServicePid();
    ASSERT_GT (servicePid, 0);
    ASSERT_EQ (::kill (servicePid, SIGKILL), 0);

    // The installer goes with the service, and the job ends failed.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return road.processesInSandbox().isEmpty(); },
                                          5000))
        << road.processesInSandbox().joinIntoString ("\n");
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished(); },
                                          10000));
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "failed");

    // The next install finds no service, starts it again and goes through.
    const auto next = install (road, placeInstaller (road, "Setup.exe", quick));
    EXPECT_TRUE (next.wasOk()) << next.getErrorMessage() << "\n"
                               << h.log.text();
    EXPECT_NE (InstallRoad::registeredServicePid(), servicePid);
    EXPECT_NE (InstallRoad::registeredServicePid(), 0);
}

TEST (HelperConnectionRoad, ARestartedProgramCannotRunTheSameInstallerAgainWhileItRuns)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;

    const auto slow = fakeInstaller (road, 60000);
    ASSERT_GT (slow.getSize(), 0u);

    const auto firstId = h.addRecord ("install");
    ASSERT_TRUE (startSlowInstall (road, slow, firstId));

    // The program killed and started again: its own jobs, its own connection, the same installer
    // unpacked afresh.
    kestro::test::JobEvents againEvents;
    {
        backend::JobManager again;
        const auto againId = h.addRecord ("install");
        again.addJob (new InstrumentInstallJob (&h.store, h.product, { placeInstaller (road, "Again.exe", slow) }, againId, {}, static_cast<backend::InstallJob::Listener*> (&againEvents), std::make_shared<backend::installer::WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile()), nullptr));
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return againEvents.hasFinished(); },
                                              20000))
            << "a second run of the same installer was started";
        EXPECT_EQ (againEvents.finishedResult().getErrorMessage(), backend::installer::PipeTexts::installerAlreadyRunning);
        EXPECT_EQ (h.record (againId)[ids::state].toString(), "failed");
    }

    EXPECT_EQ (road.installerRuns().size(), 1);
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Refused: the same installer is still running"));

    ASSERT_TRUE (h.jobs->cancelJob (firstId));
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished(); },
                                          10000));
}
