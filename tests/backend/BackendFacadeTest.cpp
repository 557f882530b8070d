/*
 * Drives the backend's facade as the screens do: start-up, installs, cancelling, scans and
 * closing. The fixture gives it a sandboxed state file, a fake installer service and a scripted
 * helper lifecycle that logs its calls; gate jobs occupy the job thread so that later jobs stay
 * queued. Results come back through the message loop, so a test starts something, pumps until an
 * optional is filled, then reads the store or the file on disk. Destroying the facade is itself
 * under test, since it stops the jobs, shuts the helper down and saves.
 */
#include "backend/BackendFacade.h"
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "backend/JobManager.h"
#include "backend/JobRecord.h"
#include "backend/StateSaver.h"
#include "backend/StateStore.h"
#include "backend/installer/HelperLifecycle.h"
#include "backend/scanning/PluginScanner.h"
#include "gui/settings/UserSettings.h"
#include "platform/FileLock.h"
#include "platform/ServiceManager.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/InstallJobHarness.h"
#include "support/MachineScanRoots.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/StateStoreAccess.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

using backend::BackendFacade;
using kestro::licensing::ProductModel;

namespace
{
/** Records the lifecycle calls and answers scripted results. */
class FakeLifecycle : public backend::installer::IHelperLifecycle
{
public:
    // The log is shared with the test, which still reads it after the facade and this object are
    // gone.
    FakeLifecycle (std::shared_ptr<juce::StringArray> log, juce::Result install, juce::Result running, bool isRegistered)
        : calls (std::move (log)), installResult (install), runningResult (running), registered (isRegistered)
    {
    }

    // A fixed answer: a successful install() does not change it, which lets a case have an install
    // that reports success and a helper that is still not registered.
    bool isInstalled() override { return registered; }

    juce::Result install() override
    {
        calls->add ("install");
        return installResult;
    }

    juce::Result ensureRunning() override
    {
        calls->add ("ensureRunning");
        return runningResult;
    }

    juce::Result shutdown() override
    {
        calls->add ("shutdown");
        return juce::Result::ok();
    }

private:
    std::shared_ptr<juce::StringArray> calls;
    juce::Result installResult, runningResult;
    bool registered;
};

/** A job that holds the job thread until released or told to exit, then runs a last step. */
class GateJob : public juce::ThreadPoolJob
{
public:
    // The last step runs in both cases, on release and on an exit request, so it can stand for
    // work a job still does after being told to stop.
    GateJob (const juce::String& name, std::shared_ptr<juce::WaitableEvent> startedEvent, std::shared_ptr<juce::WaitableEvent> gateEvent, std::function<void()> last = {})
        : juce::ThreadPoolJob (name), started (std::move (startedEvent)), gate (std::move (gateEvent)), lastStep (std::move (last))
    {
    }

    JobStatus runJob() override
    {
        // Signalled before the wait, so a test that waits for it knows the job is running and no
        // longer queued.
        started->signal();

        // Waits in steps of 10 ms, so an exit request is noticed soon even if the gate never
        // opens.
        while (! shouldExit() && ! gate->wait (10))
        {
        }

        if (lastStep)
            lastStep();

        return jobHasFinished;
    }

private:
    std::shared_ptr<juce::WaitableEvent> started, gate;
    std::function<void()> lastStep;
};

// The category is what the facade picks the kind of job by, as the table of starters below shows;
// the title is derived from the id.
ProductModel makeProduct (int id, const juce::String& category, const juce::String& pluginName = {})
{
    ProductModel product;
    product.id = id;
    product.title = "Product " + juce::String (id);
    product.pluginName = pluginName;
    product.categories.add (category);
    return product;
}

// Gives a void var if the list is missing, is not an array or has no such job. Reading a property
// of that gives void again, so a failed lookup shows up as an empty string in a comparison, not as
// a crash.
juce::var findRecord (const juce::var& state, const juce::String& list, const juce::String& jobId)
{
    if (auto* records = state["jobs"][juce::Identifier (list)].getArray())
        for (const auto& record : *records)
            if (record["jobId"].toString() == jobId)
                return record;

    return {};
}

// A void name leaves the property out, while an empty string sets it to empty. Those are two
// different entries, and the removal test uses both.
juce::var pluginEntry (const juce::var& name)
{
    auto* identity = new juce::DynamicObject();
    if (! name.isVoid())
        identity->setProperty ("name", name);
    auto* e = new juce::DynamicObject();
    e->setProperty ("identity", juce::var (identity));
    e->setProperty ("format", "vst3");
    return juce::var (e);
}

// Builds the nesting the store keeps a scan in: results, and in it the plugins and an empty list
// of errors.
juce::var scanOf (juce::Array<juce::var> plugins)
{
    auto* results = new juce::DynamicObject();
    results->setProperty ("plugins", plugins);
    results->setProperty ("errors", juce::Array<juce::var>());
    auto* scan = new juce::DynamicObject();
    scan->setProperty ("results", juce::var (results));
    return juce::var (scan);
}

juce::String namesOf (const juce::var& scan)
{
    juce::StringArray names;
    if (auto* plugins = scan["results"]["plugins"].getArray())
        for (const auto& p : *plugins)
            names.add (p["identity"].hasProperty ("name") ? p["identity"]["name"].toString() : "<none>");
    return names.joinIntoString (",");
}

// Holds a facade that is built but not initialised: tests that need the loaded state or the helper
// calls initialise it themselves. The order of the members matters, as the facade is built from
// those declared before it.
class BackendFacadeTest : public ::testing::Test
{
protected:
    ~BackendFacadeTest() override
    {
        // The gate opens first, so that a holding job can end. The facade is then destroyed by
        // hand, because the events declared after it, which its jobs report to, would otherwise go
        // before it.
        releaseJobThread();
        facade.reset();
    }

    BackendFacade::Options options (juce::Result install = juce::Result::ok(), juce::Result running = juce::Result::ok(), bool registered = true)
    {
        BackendFacade::Options o;
        o.installerService = service;
        // The results are captured by value, so the factory can run at a later time. Each
        // lifecycle it makes writes to the one shared log.
        o.makeHelperLifecycle = [calls = lifecycleCalls, install, running, registered]
        { return std::make_unique<FakeLifecycle> (calls, install, running, registered); };
        return o;
    }

    /** Holds the job thread, so that what is added next stays queued. */
    void holdJobThread()
    {
        // The gate stays open once signalled, so an earlier release has to be undone before the
        // thread can be held again.
        jobThreadGate->reset();
        // Nobody waits for this started event: what is added later stands behind the holder in the
        // queue, whether or not it has begun to run.
        facade->getJobManager().addJob (new GateJob ("Holder-0", std::make_shared<juce::WaitableEvent>(), jobThreadGate));
    }

    void releaseJobThread() { jobThreadGate->signal(); }

    /** Initialises the facade and waits for the state's load. */
    bool initialise()
    {
        std::optional<juce::Result> loaded;
        facade->initialise ([&] (juce::Result result)
                            { loaded = result; });
        // The result is looked at only once there is one; a load that never answers gives false
        // after the pump's time limit.
        return kestro::test::pumpUntil ([&]
                                        { return loaded.has_value(); })
               && loaded->wasOk();
    }

    juce::var snapshot() const { return facade->getStateStore().snapshot(); }

    // The first member, so it is there before the facade works out the path of its state file, and
    // is removed after the facade is gone.
    kestro::test::Sandbox sandbox;
    kestro::licensing::ApiClient api;
    kestro::gui::UserSettings settings;
    std::shared_ptr<kestro::test::FakePrivilegedInstallerService> service = std::make_shared<kestro::test::FakePrivilegedInstallerService>();
    std::shared_ptr<juce::StringArray> lifecycleCalls = std::make_shared<juce::StringArray>();
    // Manual reset: one signal lets all jobs waiting at this gate through, and it stays open until
    // it is reset.
    std::shared_ptr<juce::WaitableEvent> jobThreadGate = std::make_shared<juce::WaitableEvent> (true);
    // Calls options(), which reads the service and the call log, so both must be declared above
    // this line.
    std::unique_ptr<BackendFacade> facade = std::make_unique<BackendFacade> (api, settings, options());
    kestro::test::JobEvents events;
};
} // namespace

TEST_F (BackendFacadeTest, InitialiseLoadsTheStateAndAsksForTheServiceInOrder)
{
    EXPECT_EQ (facade->getStateStore().file, sandbox.kind ("commonAppData").getChildFile ("Kestro/Kestro Installer/state.kestro"));

    std::optional<juce::Result> loaded;
    facade->initialise ([&] (juce::Result result)
                        { loaded = result; });
    // Checked before the loop is run: both helper calls are made within initialise() itself, while
    // the result of the load is still to come.
    EXPECT_EQ (lifecycleCalls->joinIntoString (","), "install,ensureRunning");
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return loaded.has_value(); }));
    EXPECT_TRUE (loaded->wasOk()) << loaded->getErrorMessage();
    // The test has written no state, so the file comes from the first start itself.
    EXPECT_TRUE (facade->getStateStore().file.existsAsFile());
}

TEST_F (BackendFacadeTest, TheStoredStateIsPrimedOnlyOnceTheLoadsCompletionHasReadIt)
{
    // A stored state, so the next load leaves the store unprimed.
    ASSERT_TRUE (initialise());
    // The old facade has to be gone before the new one is built. A plain assignment would build
    // the new one while the old one still lived and had its closing save ahead of it.
    facade.reset();
    facade = std::make_unique<BackendFacade> (api, settings, options());

    // Empty means that the completion has not run yet, which a plain bool could not tell from "not
    // primed".
    std::optional<bool> primedWhileCompleting;
    facade->initialise ([&] (juce::Result)
                        {
                            // The screens read the store here: priming must not hold it meanwhile.
                            juce::Thread::sleep (300);
                            primedWhileCompleting = facade->getStateStore().isPrimed(); });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return primedWhileCompleting.has_value(); }));
    EXPECT_FALSE (*primedWhileCompleting);
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return facade->getStateStore().isPrimed(); }));
}

TEST_F (BackendFacadeTest, ServiceFailuresReachTheUserOnceWithTheirDetail)
{
    // One row scripts the helper's answers and names what must follow: the calls made, the detail
    // in the log and the text shown. A null detail means that no failure may be logged.
    struct Case
    {
        const char* what;
        juce::Result install, running;
        bool registered;
        bool withCallback;
        const char* calls;
        const char* detail;
        const char* shown;
    };

    // Not registered and not registrable is the administrator's to set up; registered and not
    // running may start on the next try.
    const Case cases[] = {
        { "install fails", juce::Result::fail ("no copy"), juce::Result::ok(), false, true, "install", "Failed to initialise privileged helper tool: no copy", BackendFacade::helperNotSetUpText },
        { "start fails", juce::Result::ok(), juce::Result::fail ("no start"), true, true, "install,ensureRunning", "Failed to ensure helper is running: no start", BackendFacade::helperFailureText },
        { "never registered", juce::Result::ok(), juce::Result::fail ("not installed"), false, true, "install,ensureRunning", "Failed to ensure helper is running: not installed", BackendFacade::helperNotSetUpText },
        { "install fails unseen", juce::Result::fail ("no copy"), juce::Result::fail ("no start"), false, false, "install,ensureRunning", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kestro::test::CapturedLog log;
        // Drops what the previous case's facade logged, its destruction included.
        lifecycleCalls->clear();
        juce::StringArray shown;

        // A facade of its own for each case, since the answers are fixed when it is built. The
        // fixture's facade is never initialised here and so adds no calls.
        BackendFacade local (api, settings, options (c.install, c.running, c.registered));

        if (c.withCallback)
            local.onFailure = [&] (juce::String text)
            { shown.add (text); };

        local.initialise ({});
        // With a failure callback set, a failed install ends the sequence and the log holds just
        // "install". Without one, ensureRunning is still called after the failed install.
        EXPECT_EQ (lifecycleCalls->joinIntoString (","), c.calls);

        if (c.detail != nullptr)
        {
            // Joined with a separator, so a second message for the same failure would break the
            // comparison. The text must already be there when initialise() returns, as the loop is
            // not run.
            EXPECT_EQ (shown.joinIntoString ("|"), juce::String (c.shown));
            EXPECT_TRUE (log.text().contains ("[FAILURE]")) << log.text();
            EXPECT_TRUE (log.text().contains (c.detail)) << log.text();
            EXPECT_TRUE (log.text().contains ("helper")) << log.text();
        }
        else
        {
            EXPECT_FALSE (log.text().contains ("[FAILURE]")) << log.text();
        }
    }
}

TEST_F (BackendFacadeTest, StartersRegisterRecordsAndQueueTheJobThatFitsTheProduct)
{
    // With the thread held, the jobs started below stay queued: their records and names can be
    // read in peace, and no install begins.
    holdJobThread();
    // Turned off so that the expected formats can be recognised as coming from the settings: the
    // fallback below has AAX off while VST3, AU and standalone are on.
    settings.getTree().setProperty (kestro::gui::SettingsIds::installAax, false, nullptr);

    using Formats = backend::InstallFormats;
    Formats none, auOnly, vst3Only;
    auOnly.au = true;
    vst3Only.vst3 = true;

    // One way to start a job and the record it must leave. Empty formats stand for a record whose
    // field is an empty string, as for packs, uninstalls and downloads.
    struct Case
    {
        const char* what;
        std::function<void()> start;
        const char* type;
        const char* jobPrefix;
        juce::String formats; // JSON of the record's "formats"
    };

    // What an instrument gets when the choice counts as empty. AU alone is such a choice, so the
    // second case ends up with VST3 and standalone as well.
    const auto fromSettings = juce::String (R"({"vst": false, "vst3": true, "au": true, "aax": false, "standalone": true})");
    // Weak references: the jobs do not own the listener, which stays a member of the fixture.
    const juce::WeakReference<backend::InstallJob::Listener> installListener (&events);
    const juce::WeakReference<backend::UninstallJob::Listener> uninstallListener (&events);

    const Case cases[] = {
        { "instrument, nothing chosen", [&]
          { facade->startInstall (makeProduct (1, "Instruments"), {}, none, installListener); },
          "install",
          "InstrumentInstallJob-",
          fromSettings },
        { "instrument, au alone counts as nothing", [&]
          { facade->startInstall (makeProduct (2, "Instruments"), {}, auOnly, installListener); },
          "install",
          "InstrumentInstallJob-",
          fromSettings },
        { "instrument, vst3 chosen", [&]
          { facade->startInstall (makeProduct (3, "Instruments"), {}, vst3Only, installListener); },
          "install",
          "InstrumentInstallJob-",
          R"({"vst": false, "vst3": true, "au": false, "aax": false, "standalone": false})" },
        { "expansion pack", [&]
          { facade->startInstall (makeProduct (4, "Sound Expansion Packs"), {}, vst3Only, installListener); },
          "install",
          "ExpansionPackInstallJob-",
          {} },
        { "preset pack", [&]
          { facade->startInstall (makeProduct (5, "Preset Packs"), {}, none, installListener); },
          "install",
          "PresetPackInstallJob-",
          {} },
        { "instrument uninstall", [&]
          { facade->startUninstall (makeProduct (6, "Instruments"), uninstallListener); },
          "uninstall",
          "InstrumentUninstallJob-",
          {} },
        { "expansion uninstall", [&]
          { facade->startUninstall (makeProduct (7, "Sound Expansion Packs"), uninstallListener); },
          "uninstall",
          "ExpansionPackUninstallJob-",
          {} },
        { "preset uninstall", [&]
          { facade->startUninstall (makeProduct (8, "Preset Packs"), uninstallListener); },
          "uninstall",
          "PresetPackUninstallJob-",
          {} },
        { "download", [&]
          { facade->startDownloadMulti (makeProduct (9, "Instruments"), {}, {}); },
          "download",
          "DownloadJob-",
          {} },
    };

    // Runs in step with the table: the first case uses product 1, the second product 2, and so on.
    // A case inserted in the middle needs the ids after it renumbered, or the lookup reads another
    // product's jobs.
    int productId = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.start();

        const auto active = facade->getStateStore().getActiveJobsForProduct (productId++);
        ASSERT_EQ (active.size(), 1);
        const auto record = active.getFirst();
        const auto jobId = record["jobId"].toString();
        EXPECT_EQ (record["type"].toString(), c.type);
        EXPECT_EQ (record["state"].toString(), "queued");
        // Where formats are expected, both sides are printed by the same JSON writer, so spacing
        // does not count, but the order of the keys does.
        if (c.formats.isEmpty())
            EXPECT_EQ (record["formats"], juce::var (juce::String()));
        else
            EXPECT_EQ (juce::JSON::toString (record["formats"], true), juce::JSON::toString (juce::JSON::parse (c.formats), true));

        // The job is found by the bare id although its name carries a prefix for its kind. The
        // prefix is what shows that the category led to the right class of job.
        auto* job = facade->getJobManager().findJob (jobId);
        ASSERT_NE (job, nullptr);
        EXPECT_EQ (job->getJobName(), c.jobPrefix + jobId);

        // Queued jobs go without running.
        EXPECT_TRUE (facade->cancelJob (jobId));
    }

    // With the holder gone, a job that had survived its cancelling would now run and report. The
    // short pump gives such events time to arrive before the list is expected to be empty.
    releaseJobThread();
    kestro::test::pumpFor (100);
    EXPECT_TRUE (events.events.empty());
}

TEST_F (BackendFacadeTest, CancelByJobAndByProduct)
{
    auto started = std::make_shared<juce::WaitableEvent>();
    auto gate = std::make_shared<juce::WaitableEvent> (true);
    const auto product = makeProduct (10, "Instruments");

    // Records and jobs are made separately here, and the id in the job's name is what links them.
    // Two belong to product 10 and one to product 11, to show that cancelling a product leaves the
    // others alone.
    const auto runningId = facade->registerJob (backend::createJobRecord ("install", 10, product.title));
    const auto queuedId = facade->registerJob (backend::createJobRecord ("download", 10, product.title));
    const auto otherId = facade->registerJob (backend::createJobRecord ("install", 11, "Other"));
    // The running job stays on the thread after it is told to exit, so the others stay queued.
    facade->getJobManager().addJob (new GateJob ("Test-" + runningId, started, gate, [gate]
                                                 { gate->wait (10000); }));
    facade->getJobManager().addJob (new GateJob ("Test-" + queuedId, std::make_shared<juce::WaitableEvent>(), gate));
    facade->getJobManager().addJob (new GateJob ("Test-" + otherId, std::make_shared<juce::WaitableEvent>(), gate));
    // The first job must really be running by now. Were it still queued, it would be cancelled at
    // once instead of passing through "cancelling".
    ASSERT_TRUE (started->wait (5000));

    EXPECT_FALSE (facade->cancelJob ("no-such-job"));
    EXPECT_TRUE (facade->cancelProductJobs (product));

    // One snapshot for all the checks, so they describe the same moment.
    const auto state = snapshot();
    EXPECT_EQ (findRecord (state, "active", runningId)["state"].toString(), "cancelling") << "a running job ends itself";
    EXPECT_EQ (findRecord (state, "history", queuedId)["state"].toString(), "cancelled");
    EXPECT_EQ (findRecord (state, "history", queuedId)["error"].toString(), "Cancelled by user.");
    EXPECT_EQ (findRecord (state, "active", otherId)["state"].toString(), "queued");

    // A record whose job is gone cannot be cancelled; the product's other jobs are still tried.
    const auto orphanId = facade->registerJob (backend::createJobRecord ("install", 11, "Other"));
    // Product 11 has two records, one with a queued job and one without a job. The answer is false
    // because of the second, yet the first has moved to the history.
    EXPECT_FALSE (facade->cancelProductJobs (makeProduct (11, "Instruments")));
    EXPECT_EQ (findRecord (snapshot(), "history", otherId)["state"].toString(), "cancelled");
    EXPECT_EQ (findRecord (snapshot(), "active", orphanId)["state"].toString(), "queued");

    EXPECT_TRUE (facade->cancelProductJobs (makeProduct (12, "Instruments"))) << "no jobs at all";
    // Ends the last step of the running job, which otherwise would hold up the destruction of the
    // facade for as long as 10 seconds.
    gate->signal();
}

TEST_F (BackendFacadeTest, RegisterJobRepairsTheJobsList)
{
    {
        // The document is changed behind the store's back, so this takes the store's own lock, and
        // gives it up before registerJob runs.
        const juce::ScopedLock sl (backend::StateStoreAccess::lock (facade->getStateStore()));
        backend::StateStoreAccess::document (facade->getStateStore()).getDynamicObject()->setProperty ("jobs", "broken");
    }

    const auto record = backend::createJobRecord ("install", 1, "One");
    EXPECT_EQ (facade->registerJob (record), record["jobId"].toString());

    const auto jobs = backend::StateStoreAccess::document (facade->getStateStore())["jobs"];
    ASSERT_TRUE (jobs.isObject());
    // The broken text has been replaced by an object with nothing but the active list; the history
    // is not created along with it.
    EXPECT_EQ (jobs.getDynamicObject()->getProperties().size(), 1);
    ASSERT_EQ (jobs["active"].size(), 1);
    EXPECT_TRUE (jobs["active"][0].getDynamicObject() == record.getDynamicObject()) << "the record itself, not a copy";

    // The default service is one object shared by the whole process. A facade uses it unless its
    // options bring another, as the fixture's do.
    EXPECT_EQ (backend::installer::getPrivilegedInstallerService(), backend::installer::getPrivilegedInstallerService());
    EXPECT_EQ (facade->getInstallerService(), service);
    EXPECT_EQ (BackendFacade (api, settings).getInstallerService(), backend::installer::getPrivilegedInstallerService());
}

TEST_F (BackendFacadeTest, ShutdownWaitsForTheRunningJobAndSavesTheState)
{
    ASSERT_TRUE (initialise());

    const auto jobId = facade->registerJob (backend::createJobRecord ("install", 20, "Twenty"));
    auto started = std::make_shared<juce::WaitableEvent>();
    // Plain pointers into the facade, used by the job while the facade is being destroyed. They
    // stay valid only because the destructor waits for the job before the store and the scanner
    // go.
    auto* store = &facade->getStateStore();
    auto* scanner = facade->getPluginScanner().get();

    // After being told to exit the job still works a little with what the facade owns.
    facade->getJobManager().addJob (new GateJob ("Test-" + jobId, started, std::make_shared<juce::WaitableEvent>(), [store, scanner, jobId]
                                                 {
                                                 juce::Thread::sleep (300);
                                                 store->markJobFailed (jobId, "Stopped late.");
                                                 scanner->getKnownList().clear(); }));
    ASSERT_TRUE (started->wait (5000));

    bool completionCalled = false;
    // Asked for while the job is running. The loop is not run again before the facade is
    // destroyed, so the completion cannot have been delivered in time.
    facade->flushState ([&] (juce::Result)
                        { completionCalled = true; });
    // Copied now, since the store that knows the path goes with the facade.
    const auto stateFile = facade->getStateStore().file;
    facade.reset();

    // Gives a completion that was still queued the chance to arrive, without which the next check
    // would pass unseen.
    kestro::test::pumpFor (100);
    EXPECT_FALSE (completionCalled) << "completions of a destroyed facade are dropped";
    EXPECT_EQ (lifecycleCalls->joinIntoString (","), "install,ensureRunning,shutdown");

    backend::StateStore reread (stateFile);
    ASSERT_TRUE (reread.load().wasOk());
    // The error was set 300 ms after the job was told to exit. Finding it on disk shows that the
    // last save came after the end of the job, not before.
    EXPECT_EQ (findRecord (reread.snapshot(), "history", jobId)["error"].toString(), "Stopped late.");
}

TEST_F (BackendFacadeTest, ClosingWhileAnotherProgramHoldsTheLockGivesUpSavingAndSaysSo)
{
    ASSERT_TRUE (initialise());
    // Lets the save that follows the load finish first, so that the failure below belongs to the
    // change made under the foreign lock.
    ASSERT_TRUE (facade->getStateSaver().waitUntilSaved (20000));

    kestro::test::CapturedLog log;
    // A waiting time of 0: the lock is had at once or not at all. It is held to the end of the
    // test, past the closing of the facade.
    const kestro::platform::FileLock other (facade->getStateStore().getLockFile(), 0);
    ASSERT_TRUE (other.isLocked());
    facade->registerJob (backend::createJobRecord ("install", 20, "Twenty"));
    // Gives the store a change that has not been saved, so that closing has something to write.
    facade->getStateStore().markJobFailed (facade->getStateStore().getActiveJobs().getLast()["jobId"].toString(), "Failed.");

    facade.reset();
    EXPECT_TRUE (log.text().contains ("The state could not be saved on closing: State not saved: Lock not held")) << log.text();
}

TEST_F (BackendFacadeTest, LastingWorkReachesTheDiskWhileTheMessageThreadIsBusy)
{
    ASSERT_TRUE (initialise());

    auto& store = facade->getStateStore();
    const auto file = store.file;
    // Gives each entry a path of its own, such as /vst3/Alpha.vst3, so that the plug-ins differ in
    // more than their name.
    auto withPath = [] (const char* name)
    {
        auto entry = pluginEntry (name);
        entry.getDynamicObject()->setProperty ("path", juce::String ("/vst3/") + name + ".vst3");
        return entry;
    };
    // Makes a check that looks for the job in the history on disk with exactly this state and
    // error. Only the pointers are captured, which is enough for the string literals passed in.
    const auto inHistory = [] (const char* state, const char* error)
    {
        return [state, error] (const juce::var& disk, const juce::String& jobId)
        {
            const auto record = findRecord (disk, "history", jobId);
            return record["state"].toString() == state && record["error"].toString() == error;
        };
    };

    struct Case
    {
        const char* what;
        std::function<void (const juce::String& jobId)> work; // on the job thread
        std::function<bool (const juce::var& disk, const juce::String& jobId)> shows;
    };

    // The last three cases build on each other: the merge expects the Alpha stored before it, and
    // the removal expects both and leaves Beta. They must stay in this order.
    const Case cases[] = {
        { "a download recorded", [&] (const juce::String&)
          {
              auto* entry = new juce::DynamicObject();
              entry->setProperty ("productId", 20);
              entry->setProperty ("filePaths", juce::Array<juce::var> { "/tmp/Setup.exe" });
              store.recordDownload (juce::var (entry)); },
          [] (const juce::var& disk, const juce::String&)
          { return juce::JSON::toString (disk["downloads"], true).contains ("/tmp/Setup.exe"); } },
        { "a job completed", [&] (const juce::String& id)
          { store.markJobCompleted (id); },
          inHistory ("completed", "") },
        { "a job failed", [&] (const juce::String& id)
          { store.markJobFailed (id, "boom"); },
          inHistory ("failed", "boom") },
        { "a job cancelled", [&] (const juce::String& id)
          { store.markJobCancelled (id, "Cancelled by user."); },
          inHistory ("cancelled", "Cancelled by user.") },
        { "an installed location", [&] (const juce::String&)
          { store.setInstalledLocation (20, "/opt/Twenty"); },
          [] (const juce::var& disk, const juce::String&)
          { return juce::JSON::toString (disk["products"], true).contains ("/opt/Twenty"); } },
        { "a scan stored", [&] (const juce::String&)
          { store.setLatestScan (scanOf ({ withPath ("Alpha") })); },
          [] (const juce::var& disk, const juce::String&)
          { return namesOf (disk["scans"]["latest"]) == "Alpha"; } },
        { "a scan merged", [&] (const juce::String&)
          { store.mergeIntoLatestScan (scanOf ({ withPath ("Beta") })); },
          [] (const juce::var& disk, const juce::String&)
          { return namesOf (disk["scans"]["latest"]) == "Alpha,Beta"; } },
        { "an uninstalled plug-in removed", [&] (const juce::String&)
          { store.removeInstalledPlugin ("Alpha"); },
          [] (const juce::var& disk, const juce::String&)
          { return namesOf (disk["scans"]["latest"]) == "Beta"; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A record is registered for each case, though just the three job endings use its id.
        // Cases about downloads, locations and scans leave theirs in the active list.
        const auto jobId = facade->registerJob (backend::createJobRecord ("install", 20, "Twenty"));
        facade->getJobManager().runJob ([&c, jobId]
                                        {
                                            c.work (jobId);
                                            return std::make_pair (juce::Result::ok(), juce::var()); },
                                        {},
                                        "Test");

        // The message loop is not run while waiting: the save needs nothing from it.
        juce::var disk;
        const auto end = juce::Time::getMillisecondCounter() + 10000;

        // Reads the file again every 20 ms for up to 10 seconds. A file that cannot be read counts
        // as void, shows nothing, and is tried again in the next round.
        do
        {
            juce::Thread::sleep (20);
            juce::String text;
            disk = backend::readCompressedTextFile (file, text).wasOk() ? juce::JSON::parse (text) : juce::var();
        } while (! c.shows (disk, jobId) && juce::Time::getMillisecondCounter() < end);

        // The loop ends on success and on timeout alike, so the check is made once more, and a
        // failure prints what was on disk.
        EXPECT_TRUE (c.shows (disk, jobId)) << juce::JSON::toString (disk);
    }
}

TEST_F (BackendFacadeTest, RemovingAnUninstalledInstrumentFromTheStoredScan)
{
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::String pluginName;
        juce::String error; // empty: ok
        juce::String remaining;
    };

    // Returns a function instead of storing at once. The cases share one store, so each scan must
    // be put there when its turn comes, or the last one in the table would replace the rest.
    const auto setScan = [&] (juce::var scan)
    { return [this, scan]
      { facade->getStateStore().setLatestScan (scan); }; };

    // Names must match exactly, case included: taking "Alpha" out of Alpha, Beta, Alpha, alpha
    // leaves Beta and alpha. An empty name takes out entries with an empty name and those with
    // none. Finding no match is a success, while a missing scan is an error.
    const Case cases[] = {
        { "no scans at all", [this]
          { const juce::ScopedLock sl (backend::StateStoreAccess::lock (facade->getStateStore())); backend::StateStoreAccess::document (facade->getStateStore()).getDynamicObject()->removeProperty ("scans"); },
          "Alpha",
          "Failed to remove installed plugin - no available scans found.",
          {} },
        { "no latest scan", [this]
          { const juce::ScopedLock sl (backend::StateStoreAccess::lock (facade->getStateStore())); backend::StateStoreAccess::document (facade->getStateStore()).getDynamicObject()->setProperty ("scans", juce::var (new juce::DynamicObject())); },
          "Alpha",
          "Failed to remove installed plugin - malformed scan results.",
          {} },
        { "every exact match goes", setScan (scanOf ({ pluginEntry ("Alpha"), pluginEntry ("Beta"), pluginEntry ("Alpha"), pluginEntry ("alpha") })), "Alpha", {}, "Beta,alpha" },
        { "no match leaves the scan", setScan (scanOf ({ pluginEntry ("Beta") })), "Gamma", {}, "Beta" },
        { "empty name removes nameless entries", setScan (scanOf ({ pluginEntry (""), pluginEntry (juce::var()), pluginEntry ("Beta") })), "", {}, "Beta" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.prepare();

        std::optional<std::pair<juce::Result, juce::var>> done;
        facade->removeInstalledInstrument (makeProduct (30, "Instruments", c.pluginName), [&] (juce::Result result, juce::var scan)
                                           { done.emplace (result, scan); });
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return done.has_value(); }));

        if (c.error.isEmpty())
        {
            EXPECT_TRUE (done->first.wasOk()) << done->first.getErrorMessage();
            // The scan handed to the caller and the one in the store must both show the removal.
            EXPECT_EQ (namesOf (done->second), c.remaining);
            EXPECT_EQ (namesOf (facade->getStateStore().getLatestScan()), c.remaining);
        }
        else
        {
            EXPECT_EQ (done->first.getErrorMessage(), c.error);
            EXPECT_TRUE (done->second.isVoid());
        }
    }
}

TEST_F (BackendFacadeTest, TheScreensGetCopiesThatLaterWorkLeavesAlone)
{
    facade->getStateStore().setLatestScan (scanOf ({ pluginEntry ("Alpha"), pluginEntry ("Beta"), pluginEntry ("Gamma") }));

    auto state = facade->getState();
    // Copying a juce::var shares the object or array in it, so clearing the list here would empty
    // the stored scan too, had getState() not made a deep copy.
    state["scans"]["latest"]["results"]["plugins"].getArray()->clear();
    state.getDynamicObject()->setProperty ("products", "changed");
    EXPECT_EQ (namesOf (facade->getStateStore().getLatestScan()), "Alpha,Beta,Gamma");
    EXPECT_NE (facade->getStateStore().snapshot()["products"], juce::var ("changed"));

    // Removes one plug-in and returns the scan its completion was given, or void if none came.
    const auto remove = [this] (const juce::String& pluginName)
    {
        std::optional<juce::var> handed;
        facade->removeInstalledInstrument (makeProduct (40, "Instruments", pluginName), [&] (juce::Result result, juce::var scan)
                                           {
                                               EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
                                               handed = scan; });
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return handed.has_value(); }));
        return handed.value_or (juce::var());
    };

    const auto first = remove ("Alpha");
    EXPECT_EQ (namesOf (first), "Beta,Gamma");
    // The same trial for the scan a completion hands out: emptying it must not reach the store,
    // from which the next removal starts.
    first["results"]["plugins"].getArray()->clear();
    EXPECT_EQ (namesOf (facade->getStateStore().getLatestScan()), "Beta,Gamma") << "the caller's scan is not the stored one";

    const auto second = remove ("Beta");
    EXPECT_EQ (namesOf (second), "Gamma");
    EXPECT_EQ (namesOf (first), "") << "the later removal left the handed scan alone";
}

TEST_F (BackendFacadeTest, CancelAllWorkStopsJobsAndScansButNotLaterWork)
{
    auto holderStarted = std::make_shared<juce::WaitableEvent>();
    facade->getJobManager().addJob (new GateJob ("Holder-1", holderStarted, jobThreadGate));
    // The holder must be running before anything else is added, so that the download and the scan
    // are both still queued when all work is cancelled.
    ASSERT_TRUE (holderStarted->wait (5000));
    facade->startDownloadMulti (makeProduct (50, "Instruments"), {}, {});

    std::optional<juce::Result> queuedScan, laterScan;
    facade->scanInstalledPlugins ({}, {}, [&] (juce::Result result, juce::var)
                                  { queuedScan = result; });
    EXPECT_TRUE (facade->isFullScanRunning()) << "queued counts";

    facade->cancelAllWork();

    // The gate stays shut, so the queue can move only because the holder was told to exit.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return queuedScan.has_value(); }))
        << "the holder was told to exit and the queued scan answered";
    EXPECT_EQ (queuedScan->getErrorMessage(), "Cancelled by user.");
    const auto records = facade->getState()["jobs"]["history"];
    // Only the download has a record. The holder was added without one, and the scan leaves none
    // in the history.
    ASSERT_EQ (records.size(), 1);
    EXPECT_EQ (records[0]["state"].toString(), "cancelled");
    // Pumped for, not checked at once: the scan may still count as running for a moment after its
    // completion.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! facade->isFullScanRunning(); }));

    facade->scanInstalledPlugins ({}, {}, [&] (juce::Result result, juce::var)
                                  { laterScan = result; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return laterScan.has_value(); },
                                          30000));
    // The scan may succeed or fail for reasons of its own. What counts is that the earlier
    // cancelling does not reach it.
    EXPECT_NE (laterScan->getErrorMessage(), "Cancelled by user.");
}

TEST_F (BackendFacadeTest, ProductScansStoreTheResultAndReportTheDifference)
{
    using kestro::test::Vst3Fixtures;

    if (! Vst3Fixtures::available())
        GTEST_SKIP() << "the VST3 fixtures were not built";

    const auto vst3Root = sandbox.kind ("vst3");
    vst3Root.createDirectory();
    Vst3Fixtures::make (vst3Root, "Alpha", Vst3Fixtures::Variant::good);

    std::optional<juce::Result> loaded;
    facade->initialise ([&] (juce::Result result)
                        { loaded = result; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return loaded.has_value(); }));
    kestro::test::useMachineScanRoots (facade->getStateStore());

    kestro::licensing::ProductsModel products;
    // Both products are known from the start, although Beta's plug-in is not there until the
    // second scan. The id is the code of the first letter, 65 for Alpha and 66 for Beta, which the
    // 'B' below matches.
    for (const auto& name : { "Alpha", "Beta" })
        products.products.push_back (std::make_shared<ProductModel> (makeProduct (name[0], "Instruments", name)));

    // What one scan delivered. The count is taken inside the completion, so progress that came
    // later would not be in it.
    struct Outcome
    {
        juce::Result result = juce::Result::ok();
        juce::var scan, difference;
        int progressBeforeDone = 0;
    };

    const auto scan = [&]
    {
        // Shared with the callbacks, so one that arrives after the wait has timed out still has
        // somewhere to write.
        auto outcome = std::make_shared<std::optional<Outcome>>();
        auto progressCount = std::make_shared<int> (0);
        facade->scanInstalledProductsWithDiff (
            products, {}, [progressCount] (float, const juce::Array<juce::var>&)
            { ++*progressCount; },
            [outcome, progressCount] (juce::Result result, juce::var scanResult, juce::var difference)
            { *outcome = Outcome { result, scanResult, difference, *progressCount }; });

        // The job can be found under its fixed name as soon as the call returns, before the loop
        // has run.
        EXPECT_TRUE (facade->getJobManager().findJob ("FullPluginScan") != nullptr);
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return outcome->has_value(); },
                                              60000));
        return outcome->value_or (Outcome { juce::Result::fail ("no completion") });
    };

    const auto first = scan();
    ASSERT_TRUE (first.result.wasOk()) << first.result.getErrorMessage();
    EXPECT_GT (first.progressBeforeDone, 0) << "progress arrives before the completion";
    EXPECT_EQ (first.difference["added"].size(), 1) << "against no stored scan everything is new";
    // Compared as JSON text, which covers the whole content and not just the names.
    EXPECT_EQ (juce::JSON::toString (facade->getStateStore().getLatestScan()), juce::JSON::toString (first.scan));

    // Beta appears; Alpha's removal from the stored scan (its uninstall) must not change the
    // base the next difference is taken from.
    Vst3Fixtures::make (vst3Root, "Beta", Vst3Fixtures::Variant::good);
    const auto second = scan();
    ASSERT_TRUE (second.result.wasOk());
    // The base is the first scan, with Alpha alone. The second finds Alpha and Beta, so Beta is
    // the one added and Alpha the one unchanged.
    EXPECT_EQ (second.difference["added"].size(), 1);
    EXPECT_EQ (second.difference["added"][0]["identity"]["name"].toString(), "Beta");
    EXPECT_EQ (second.difference["unchanged"].size(), 1);

    // Beta's uninstall changes the stored scan, never the one the screen was handed.
    std::optional<juce::Result> removed;
    facade->removeInstalledInstrument (makeProduct ('B', "Instruments", "Beta"), [&] (juce::Result result, juce::var)
                                       { removed = result; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return removed.has_value(); }));
    EXPECT_EQ (namesOf (facade->getStateStore().getLatestScan()), "Alpha");
    EXPECT_EQ (namesOf (second.scan), "Alpha,Beta");

    // Scans asked for while the manager shuts down are answered at once.
    facade->getJobManager().shutdown();
    std::optional<juce::Result> refused;
    facade->scanInstalledProductsWithDiff (products, {}, {}, [&] (juce::Result result, juce::var, juce::var)
                                           { refused = result; });
    // One second is enough, as no scan runs: the refusal just has to come through the message
    // loop.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return refused.has_value(); },
                                          1000));
    EXPECT_EQ (refused->getErrorMessage(), "JobManager is shutting down");
}
