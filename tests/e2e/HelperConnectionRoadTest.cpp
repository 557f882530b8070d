// What lies between the program's install jobs and the real service: a connection the service
// closed while it sat idle, a service killed in the middle of an install, and a program killed
// there and started again.

#include "app/PluginInventoryModel.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "backend/InstrumentInstallJob.h"
#include "backend/JobManager.h"
#include "backend/OrphanedInstallFollower.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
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
/** A fake installer's bytes that sleeps so long before it ends with exitCode. */
juce::MemoryBlock fakeInstaller (InstallRoad& road, int sleepMs, int exitCode = 0)
{
    // The var returned to the caller counts references to this object, so the plain new needs no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("role", "plain");
    o->setProperty ("sleepMs", sleepMs);
    o->setProperty ("exitCode", exitCode);
    // RestartedProgram puts its copy of the state file in this same folder, so the folder has to
    // exist by then. Creating it again when it is already there does no harm.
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
    // Old events are dropped first, so that a later hasFinished() can only speak of the job added
    // here.
    h.events.events.clear();
    h.jobs->addJob (new InstrumentInstallJob (&h.store, h.product, { placeInstaller (road, "Slow.exe", slow) }, jobId, {}, h.installListener(), road.service, nullptr));
    // A live process in the sandbox is the sign that the install has reached the service and the
    // installer is running. The job is still under way on return; false means none showed within
    // 20 seconds.
    return kestro::test::pumpUntil ([&]
                                    { return ! road.processesInSandbox().isEmpty(); },
                                    20000);
}

/** The state file as a program killed at this moment leaves it, loaded by the program started
    again, which has a connection of its own to the service. */
struct RestartedProgram
{
    explicit RestartedProgram (InstallRoad& road, std::shared_ptr<backend::installer::IPrivilegedInstallerService> client)
        : file (road.h.sandbox.root().getChildFile ("scratch/restarted.kestro")),
          service (std::move (client))
    {
        // Saved first so that the file holds the job's record as it stands now. The copy then
        // parts ways with the original: what the first program's job writes later goes to its own
        // file and never reaches this store.
        road.h.store.save();
        road.h.store.file.copyFileTo (file);
        store = std::make_unique<backend::StateStore> (file);
        loaded = store->load();
    }

    ProductTileState tile (const kestro::licensing::ProductModel& product) const
    {
        // The inventory passed is empty, so the tile's state has to come from what the store knows
        // about the product.
        return resolveProductTileState (product, PluginInventoryModel(), store->snapshotFor (product.id), false);
    }

    /** Follows what the killed program left, as the restarted one does once its products are
        listed; true once its finished notice arrived. */
    bool followOrphans (const kestro::licensing::ProductModel& product)
    {
        const auto orphans = backend::OrphanedInstallFollower::findOrphans (*store);
        std::vector<backend::OrphanedInstallFollower::Install> installs;

        // Each orphan is paired with the one product passed in, so this suits a state file whose
        // unfinished installs all belong to that product.
        for (const auto& record : orphans)
            installs.push_back ({ product, record, {} });

        // The true hands the job to the pool, which deletes it when it is done. The job keeps
        // references to the store and the events, so both must outlive it.
        pool.addJob (new backend::OrphanedInstallFollower (*store, std::move (installs), static_cast<backend::InstallJob::Listener*> (&events), service, nullptr), true);

        // With no orphans this is false at once, without waiting, so a test cannot pass because
        // there was nothing to follow.
        return ! orphans.isEmpty() && kestro::test::pumpUntil ([this]
                                                               { return events.hasFinished(); },
                                                               60000);
    }

    juce::var historyRecord (const juce::String& jobId) const
    {
        // The snapshot is held in a local because the history pointer below points into it.
        const auto state = store->snapshot();

        if (const auto* history = state[ids::jobs][ids::history].getArray())
            for (const auto& record : *history)
                if (record[ids::jobId].toString() == jobId)
                    return record;

        // An empty var stands for no such record. Its fields read as empty strings, so a caller's
        // check of the state fails instead of crashing.
        return {};
    }

    const juce::File file;
    std::shared_ptr<backend::installer::IPrivilegedInstallerService> service;
    std::unique_ptr<backend::StateStore> store;
    juce::Result loaded = juce::Result::ok();
    kestro::test::JobEvents events;
    // Declared last so that it is destroyed first: its destructor ends the follower job while the
    // events, store and service the job uses still exist.
    juce::ThreadPool pool { juce::ThreadPoolOptions().withNumberOfThreads (1) };
};

juce::Result install (InstallRoad& road, const juce::File& installer)
{
    // Makes a new job record on each call, so two installs in one test never share a job id. It
    // returns only when the job has its result, unlike startSlowInstall.
    auto& h = road.h;
    return road.runInstall (new InstrumentInstallJob (&h.store, h.product, { installer }, h.addRecord ("install"), {}, h.installListener(), road.service, nullptr));
}
} // namespace

// The first install opens the connection and leaves it idle, the service's log tells when it was
// closed, and the second install has to get through on a new one. Waiting for the log line
// matters: without it the second install might still find the old connection open and prove
// nothing.
TEST (HelperConnectionRoad, AnInstallAfterTheServiceClosedTheIdleConnectionGoesThrough)
{
    InstallRoad road;
    juce::StringPairArray environment;
    // Shortens the service's idle limit to 300 ms so that the wait below is brief. It is part of
    // the environment given to start(), so it must be set before the service runs.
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
                                          kestro::test::hangMs));

    const auto second = install (road, placeInstaller (road, "Setup.exe", installer));
    EXPECT_TRUE (second.wasOk()) << second.getErrorMessage() << "\n"
                                 << road.h.log.text();
    // Exactly two: connecting again must neither lose the second install nor run its installer
    // twice.
    EXPECT_EQ (road.installerRuns().size(), 2);
}

// Uses the registered service, because this test needs its process id to kill it and needs it to
// be started again on demand. The slow installer is running when the service dies; the quick one
// then shows that a new service takes work.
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
    // Must be above zero before the kill: kill() with 0 would signal the test's own process group,
    // and a negative number would reach other groups.
    ASSERT_GT (servicePid, 0);
    // SIGKILL cannot be caught, so the service gets no chance to stop its installer itself; the
    // installer has to go without its help.
    ASSERT_EQ (::kill (servicePid, SIGKILL), 0);

    // The installer goes with the service, and the job ends failed.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return road.processesInSandbox().isEmpty(); },
                                          kestro::test::hangMs))
        << road.processesInSandbox().joinIntoString ("\n");
    // Waited for before the next install, which reports to the same listener, so that the two
    // results cannot be mixed up.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished(); },
                                          kestro::test::hangMs));
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "failed");

    // The next install finds no service, starts it again and goes through.
    const auto next = install (road, placeInstaller (road, "Setup.exe", quick));
    EXPECT_TRUE (next.wasOk()) << next.getErrorMessage() << "\n"
                               << h.log.text();
    EXPECT_NE (InstallRoad::registeredServicePid(), servicePid);
    // The check above alone would also pass with no service at all, since 0 differs from the old
    // id too. Together they show that a new process is running.
    EXPECT_NE (InstallRoad::registeredServicePid(), 0);
}

// Two job managers in this one process play the two programs. The first one's job stays alive
// throughout and is cancelled at the end, while the second gets its own connection to the same
// service and must be refused.
TEST (HelperConnectionRoad, ARestartedProgramCannotRunTheSameInstallerAgainWhileItRuns)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;

    // The same bytes are placed as Slow.exe and as Again.exe, so the refusal cannot rest on the
    // file name.
    const auto slow = fakeInstaller (road, 60000);
    ASSERT_GT (slow.getSize(), 0u);

    const auto firstId = h.addRecord ("install");
    ASSERT_TRUE (startSlowInstall (road, slow, firstId));

    // The program killed and started again: its own jobs, its own connection, the same installer
    // unpacked afresh.
    kestro::test::JobEvents againEvents;
    {
        // Lives only in this block, so it is gone before againEvents, which its job reports to.
        backend::JobManager again;
        const auto againId = h.addRecord ("install");
        again.addJob (new InstrumentInstallJob (&h.store, h.product, { placeInstaller (road, "Again.exe", slow) }, againId, {}, static_cast<backend::InstallJob::Listener*> (&againEvents), std::make_shared<backend::installer::WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile()), nullptr));
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return againEvents.hasFinished(); },
                                              kestro::test::hangMs))
            << "a second run of the same installer was started";
        EXPECT_EQ (againEvents.finishedResult().getErrorMessage(), backend::installer::PipeTexts::installerAlreadyRunning);
        EXPECT_EQ (h.record (againId)[ids::state].toString(), "failed");
    }

    // The first run writes its line a moment after its process shows: on a loaded machine, later
    // than the refusal.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return road.installerRuns().size() >= 1; },
                                          kestro::test::hangMs));
    // The wait above only asks for at least one run; this shows that the refused install did not
    // add a second.
    EXPECT_EQ (road.installerRuns().size(), 1);
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Refused: the same installer is still running"));

    // The installer would sleep for a minute, so it is cancelled, and the job's end is awaited
    // before the road is torn down.
    ASSERT_TRUE (h.jobs->cancelJob (firstId));
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished(); },
                                          kestro::test::hangMs));
}

// Each case gets a sandbox and service of its own. The first program is not really killed: its
// state is copied in mid-install, and its job goes on beside the restarted program. The follower
// must then learn the exit code of a run it did not start: 0 is recorded as completed, 3 as failed
// with the installer's error text.
TEST (HelperConnectionRoad, AProgramRestartedWhileItsInstallerRunsShowsItInstallingAndRecordsHowItEnded)
{
    struct Case
    {
        const char* name;
        int exitCode;
        const char* state;
        const char* error;
    };

    const Case cases[] {
        { "completes", 0, "completed", "" },
        { "fails", 3, "failed", backend::InstallTexts::installerFailed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstallRoad road;
        const auto started = road.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
        auto& h = road.h;

        // Four seconds must be enough to copy the state and read the tile while the installer
        // still runs, yet the installer has to end by itself, as nothing cancels it here.
        const auto slow = fakeInstaller (road, 4000, c.exitCode);
        const auto jobId = h.addRecord ("install");
        ASSERT_TRUE (startSlowInstall (road, slow, jobId));

        // Killed while the service runs the installer, started again.
        RestartedProgram again (road, std::make_shared<backend::installer::WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile()));
        ASSERT_TRUE (again.loaded.wasOk()) << again.loaded.getErrorMessage();

        // Read before the follower starts, because the follower moves the record on to its final
        // state.
        const auto tile = again.tile (h.product);
        EXPECT_EQ (tile.status, ProductTileState::installing) << tile.statusText;
        EXPECT_FALSE (tile.buttonEnabled) << tile.buttonText;

        ASSERT_TRUE (again.followOrphans (h.product)) << CorvaneConsole::logText();
        const auto record = again.historyRecord (jobId);
        EXPECT_EQ (record[ids::state].toString(), c.state) << juce::JSON::toString (record);
        EXPECT_EQ (record[ids::error].toString(), c.error);
        EXPECT_EQ (again.events.finishedResult().wasOk(), c.exitCode == 0);
        EXPECT_NE (again.tile (h.product).status, ProductTileState::installing);
        // Still one run: the follower waits for the installer already running and does not start
        // it again.
        EXPECT_EQ (road.installerRuns().size(), 1);

        // The first program's job still runs in this process and uses the road, so it must end
        // before the road is destroyed with this pass of the loop.
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return h.events.hasFinished(); },
                                              kestro::test::hangMs));
    }
}

TEST (HelperConnectionRoad, AnInstallWhoseServiceDiedWithItsProgramEndsOfUnknownOutcome)
{
    InstallRoad road;
    const auto started = road.startRegistered();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;

    const auto jobId = h.addRecord ("install");
    ASSERT_TRUE (startSlowInstall (road, fakeInstaller (road, 60000), jobId));

    // Program and service killed; the restarted program starts the service again, which never
    // heard of the run.
    RestartedProgram again (road, road.service);
    // Killed only after the state was copied above, so the copy still shows the install under way.
    // The first job's own ending, awaited next, goes into the original store and leaves the copy
    // as it was.
    ASSERT_EQ (::kill (InstallRoad::registeredServicePid(), SIGKILL), 0);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return h.events.hasFinished(); },
                                          kestro::test::hangMs));

    ASSERT_TRUE (again.followOrphans (h.product)) << h.log.text();
    const auto record = again.historyRecord (jobId);
    // The record gets a state of its own, not failed: the installer may have got anywhere before
    // it died. The listener still receives an error, with the matching text.
    EXPECT_EQ (record[ids::state].toString(), backend::JobStates::outcomeUnknown) << juce::JSON::toString (record);
    EXPECT_EQ (again.events.finishedResult().getErrorMessage(), backend::InstallTexts::outcomeUnknown);
}
