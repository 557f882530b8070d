/*
 * Exercises the job manager with real threads: work runs one job at a time on a worker, and its
 * completion is posted to the message thread, so a test sees it only after pumping messages. Names
 * are the handle for finding and cancelling, matched by their ending. The later tests deal with
 * shutting down: what is dropped, what is refused, how long the destructor waits for a job, and
 * when it gives up. Most timing here rests on events and flags that the jobs set themselves.
 */
#include "backend/JobManager.h"

#include "support/Pump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using backend::JobManager;

namespace
{
using Outcome = std::pair<juce::Result, juce::var>;

Outcome ok (juce::var payload = {})
{
    return { juce::Result::ok(), payload };
}

/** A ready-made job as the job classes are: named "<Class>-<id>", blocking until released. */
struct GateJob final : juce::ThreadPoolJob
{
    GateJob (const juce::String& name, juce::WaitableEvent& g, std::atomic<bool>& deleted)
        : juce::ThreadPoolJob (name), gate (g), deletedFlag (deleted)
    {
    }

    // The only sign a test gets that the manager has deleted the job, which it owns once added.
    // The gate and the flag are references and must outlive it.
    ~GateJob() override { deletedFlag = true; }

    JobStatus runJob() override
    {
        started = true;
        // Limited to 10 seconds, so a test that fails before signalling the gate doesn't leave the
        // worker blocked for good.
        gate.wait (10000);
        return jobHasFinished;
    }

    juce::WaitableEvent& gate;
    std::atomic<bool>& deletedFlag;
    std::atomic<bool> started { false };
};
} // namespace

TEST (JobManager, RunsInOrderAndCompletesOnTheMessageThreadLater)
{
    JobManager manager;
    std::vector<int> ran, completed;
    std::atomic<int> workerCalls { 0 };
    bool completionOffMessageThread = false;
    bool calledInsideRunJob = false;

    for (int i = 0; i < 5; ++i)
    {
        // One flag per job, shared because the completion runs after this turn of the loop is
        // over. It is still false while runJob is on the stack, so a completion called from within
        // runJob would be caught.
        auto returned = std::make_shared<bool> (false);
        manager.runJob ([i, &ran, &workerCalls]
                        {
                            ran.push_back (i); // one worker thread: no lock needed
                            ++workerCalls;
                            return ok (i * 10); },
                        [&, i, returned] (juce::Result r, juce::var payload)
                        {
                            calledInsideRunJob |= ! *returned;
                            completionOffMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
                            EXPECT_TRUE (r.wasOk());
                            // The payload comes from the matching work function: job 3 returns 30
                            // and its completion must see 30, which would expose results handed to
                            // the wrong completion.
                            EXPECT_EQ ((int) payload, i * 10);
                            completed.push_back (i);
                        },
                        "BackendJob");
        *returned = true;
    }

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return completed.size() == 5; }));
    EXPECT_EQ (ran, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (completed, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_FALSE (completionOffMessageThread);
    EXPECT_FALSE (calledInsideRunJob);

    // An empty work function still completes, with a failure.
    juce::String error;
    manager.runJob (
        {}, [&] (juce::Result r, juce::var)
        { error = r.getErrorMessage(); },
        "BackendJob");
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return error.isNotEmpty(); }));
    EXPECT_EQ (error, "No work function");
}

TEST (JobManager, FindsByNameEndAndCancelsQueuedAndRunningJobs)
{
    JobManager manager;
    juce::WaitableEvent gate;
    std::atomic<bool> blockerDeleted { false };
    // The pointer is good only until the gate is signalled. After that the manager deletes the
    // job, so the test then looks at the flag and no longer at the object.
    auto* blocker = new GateJob ("InstrumentInstallJob-1700000000000-abc", gate, blockerDeleted);
    manager.addJob (blocker);

    bool queuedCompleted = false, runningCompleted = false;
    std::atomic<bool> queuedRan { false };
    // Stays in the queue for as long as the blocker occupies the single worker, which gives the
    // test a queued and a running job side by side.
    manager.runJob ([&]
                    { queuedRan = true; return ok(); },
                    [&] (juce::Result, juce::var)
                    { queuedCompleted = true; },
                    "BackendJob");

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return blocker->started.load(); }));

    EXPECT_EQ (manager.findJob (""), blocker) << "every name ends with the empty text";
    EXPECT_EQ (manager.findJob ("1700000000000-abc"), blocker);
    // The same name is found here yet not reported as running below: finding covers queued jobs,
    // while isJobRunning asks for one that has started.
    EXPECT_NE (manager.findJob ("BackendJob"), nullptr);
    EXPECT_EQ (manager.findJob ("backendjob"), nullptr) << "case-sensitive";
    EXPECT_TRUE (manager.isJobRunning ("abc"));
    EXPECT_FALSE (manager.isJobRunning ("BackendJob")) << "queued, not running";
    EXPECT_FALSE (manager.cancelJob ("nothing-ends-like-this"));

    // Queued: removed and deleted before it runs; its completion never comes.
    EXPECT_TRUE (manager.cancelJob ("BackendJob"));
    EXPECT_EQ (manager.findJob ("BackendJob"), nullptr);

    // Running: told to exit, left to finish by itself.
    std::atomic<bool> sawExit { false };
    juce::WaitableEvent runningStarted;
    // Opened only after the queued job was cancelled; the other way round, the freed worker could
    // have picked it up.
    gate.signal();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return blockerDeleted.load(); }));

    manager.runJob ([&]
                    {
                        // Must be fetched inside the work function, as it refers to the job
                        // running on the calling thread. The returned callable can then be asked
                        // again and again.
                        auto shouldExit = JobManager::getCurrentShouldExit();
                        runningStarted.signal();
                        while (! shouldExit())
                            juce::Thread::sleep (2);
                        sawExit = true;
                        return ok(); },
                    [&] (juce::Result, juce::var)
                    { runningCompleted = true; },
                    "FullPluginScan");

    ASSERT_TRUE (runningStarted.wait (5000));
    EXPECT_TRUE (manager.cancelJob ("FullPluginScan"));
    // Either may hold, depending on how fast the worker notices: the job is still listed, or it
    // has already seen the request.
    EXPECT_TRUE (manager.findJob ("FullPluginScan") != nullptr || sawExit) << "cancel does not wait";

    // A running job that is cancelled still delivers its completion, whereas the queued one is
    // dropped without a word.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return runningCompleted; }));
    EXPECT_TRUE (sawExit);
    kestro::test::pumpFor (50);
    EXPECT_FALSE (queuedRan);
    EXPECT_FALSE (queuedCompleted);
    // The callable itself is tested and not its answer: outside a job it is empty, so code that
    // may run there has to check before calling it.
    EXPECT_FALSE (JobManager::getCurrentShouldExit()) << "no job runs on the message thread";
}

TEST (JobManager, ShutdownWaitsForTheRunningJobAndRefusesNewWork)
{
    auto manager = std::make_unique<JobManager>();
    // The job writes to this through a plain pointer, so it may be freed only after the manager is
    // gone. That is the guarantee under test: the destructor has to outlast the second or so by
    // which the job exceeds the shut-down's wait.
    auto usedByJob = std::make_unique<std::vector<int>>();
    std::atomic<bool> jobReturned { false };
    juce::WaitableEvent started;
    bool completionCalled = false, queuedCompleted = false;

    // Ignores the exit request for longer than the shut-down's own 10 s wait.
    manager->runJob ([&, data = usedByJob.get()]
                     {
                         started.signal();
                         const auto until = juce::Time::getMillisecondCounter() + 11000;
                         while (juce::Time::getMillisecondCounter() < until)
                             juce::Thread::sleep (10);
                         data->push_back (1); // still in use after the shut-down gave up waiting
                         jobReturned = true;
                         return ok(); },
                     [&] (juce::Result, juce::var)
                     { completionCalled = true; },
                     "BackendJob");
    manager->runJob ([]
                     { return ok(); },
                     [&] (juce::Result, juce::var)
                     { queuedCompleted = true; },
                     "BackendJob");
    ASSERT_TRUE (started.wait (5000));

    manager->shutdown();
    manager->shutdown(); // a second call does nothing

    juce::String refusal;
    bool calledWithinCall = false;
    manager->runJob ([]
                     { return ok(); },
                     [&] (juce::Result r, juce::var)
                     { refusal = r.getErrorMessage(); },
                     "BackendJob");
    // Read right after the call and before any pumping. The refusal must be posted like any other
    // completion, so at this point it can't have arrived.
    calledWithinCall = refusal.isNotEmpty();

    std::atomic<bool> addedDeleted { false };
    juce::WaitableEvent unused;
    manager->addJob (new GateJob ("DownloadJob-1", unused, addedDeleted));
    // Checked at once, with no pumping or waiting: the deletion happens within addJob itself.
    EXPECT_TRUE (addedDeleted) << "a job added while shutting down is deleted unrun";
    EXPECT_FALSE (manager->cancelJob ("BackendJob"));

    manager.reset();
    EXPECT_TRUE (jobReturned) << "the manager was destroyed while its job still ran";
    usedByJob.reset();

    EXPECT_FALSE (calledWithinCall);
    // The manager no longer exists here, yet the refusal still arrives, so its delivery must not
    // depend on the manager.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return refusal.isNotEmpty(); }));
    EXPECT_EQ (refusal, "JobManager is shutting down");
    kestro::test::pumpFor (50);
    EXPECT_FALSE (completionCalled) << "work that ends after the shut-down has no completion";
    EXPECT_FALSE (queuedCompleted);
}

TEST (JobManager, CompletionQueuedBeforeShutdownIsDropped)
{
    JobManager manager;
    bool completed = false;
    std::atomic<bool> ran { false };

    manager.runJob ([&]
                    { ran = true; return ok(); },
                    [&] (juce::Result, juce::var)
                    { completed = true; },
                    "BackendJob");

    // Sleeps instead of pumping on purpose. Pumping would deliver the completion before the
    // shut-down and leave nothing to drop.
    while (! ran || manager.pool.getNumJobs() > 0)
        juce::Thread::sleep (1); // the completion is now posted but not delivered

    manager.shutdown();
    kestro::test::pumpFor (50);
    EXPECT_FALSE (completed);
}

TEST (JobManager, AJobThatNeverReturnsDoesNotHoldUpTheExit)
{
    struct Capture final : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            // Messages can come from any thread that logs, so adding to the list is guarded.
            const std::lock_guard<std::mutex> l (lock);
            lines.add (message);
        }

        std::mutex lock;
        juce::StringArray lines;
    } log;

    juce::Logger::setCurrentLogger (&log);

    // The job waits, as on a service that never answers, until the test lets it go.
    auto release = std::make_shared<juce::WaitableEvent>();
    auto manager = std::make_unique<JobManager>();
    juce::WaitableEvent started;
    // The event is captured as a shared pointer because this job outlives the manager and may
    // still be waking up when the test returns. The other event is a plain reference, used only
    // before the test goes on.
    manager->runJob ([&started, release]
                     {
                         started.signal();
                         release->wait (-1);
                         return ok(); },
                     {},
                     "InstallJob-wedged");
    ASSERT_TRUE (started.wait (5000));

    const auto before = juce::Time::getMillisecondCounter();
    manager.reset();
    const auto waited = juce::Time::getMillisecondCounter() - before;

    EXPECT_LT (waited, 20000u) << "the shut-down's wait and the exit wait, then it goes on";
    // Comes after the measurement, so the wait above covers a job that is truly stuck. Without it
    // the thread would wait forever.
    release->signal();
    // The logger is a local object and has to be detached before it goes out of scope.
    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("InstallJob-wedged")) << "what was left is logged";
}

TEST (JobManager, AThreadHeldPastTheStopWaitIsWaitedForNotKilled)
{
    // The job has left the queue but its thread still deletes it, longer than JUCE's 500 ms
    // stop wait: a thread stopped by force there ends the program.
    struct SlowToDelete final : juce::ThreadPoolJob
    {
        SlowToDelete (juce::WaitableEvent& s, std::atomic<bool>& d) : juce::ThreadPoolJob ("DownloadJob-slow"), started (s), deleted (d) {}

        ~SlowToDelete() override
        {
            // Longer than the 500 ms stop wait, so the manager's destructor meets a thread that is
            // still busy.
            juce::Thread::sleep (800);
            deleted = true;
        }

        JobStatus runJob() override
        {
            // Signalled at the very end of the work, which puts the reset below into the time when
            // the job is being deleted and is no longer running.
            started.signal();
            return jobHasFinished;
        }

        juce::WaitableEvent& started;
        std::atomic<bool>& deleted;
    };

    juce::WaitableEvent started;
    std::atomic<bool> deleted { false };
    auto manager = std::make_unique<JobManager>();
    manager->addJob (new SlowToDelete (started, deleted));
    ASSERT_TRUE (started.wait (5000));

    manager.reset();
    // True only if the reset waited for the slow destructor to finish; had it gone on after the
    // stop wait, the flag would still be false.
    EXPECT_TRUE (deleted);
}
