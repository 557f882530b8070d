/*
 * Checks that stopping or destroying a JoiningThreadPool waits for running jobs to end by
 * themselves, and that jobs still in the queue are deleted without running. SlowJob holds a thread
 * for a set time and counts itself in a shared counter at the end of its destructor. The events
 * and counters that jobs refer to are declared before the pool, so they outlive it.
 */
#include "shared/JoiningThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>

using kestro::JoiningThreadPool;

namespace
{
/** Holds its pool thread past JUCE's 500 ms stop wait: in its work, ignoring the exit request,
    or in its destructor, which the pool runs on that thread after the job has left the queue. */
struct SlowJob final : juce::ThreadPoolJob
{
    SlowJob (int runMs, int deleteMs, juce::WaitableEvent& s, std::atomic<int>& ended)
        : juce::ThreadPoolJob ("SlowJob"), runFor (runMs), deleteFor (deleteMs), started (s), endedCount (ended)
    {
    }

    ~SlowJob() override
    {
        // The sleep comes before the count, so a thread killed during it leaves the job uncounted.
        juce::Thread::sleep (deleteFor);
        ++endedCount;
    }

    JobStatus runJob() override
    {
        started.signal();
        juce::Thread::sleep (runFor);
        return jobHasFinished;
    }

    const int runFor, deleteFor;
    juce::WaitableEvent& started;
    std::atomic<int>& endedCount;
};
} // namespace

TEST (JoiningThreadPool, WaitsForEveryJobAndThreadWithoutKillingOne)
{
    struct Case
    {
        const char* name;
        int threads, runMs, deleteMs;
    };

    const Case cases[] = {
        { "work ignores the exit request", 1, 800, 0 },
        { "deleting the job holds the thread", 1, 0, 800 },
        { "several threads held at once", 3, 0, 800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<int> ended { 0 };
        juce::OwnedArray<juce::WaitableEvent> started;

        {
            // The closing brace of this scope runs the pool's destructor, which is what is under
            // test; 800 ms is past JUCE's 500 ms wait.
            JoiningThreadPool pool (c.threads);

            for (int i = 0; i < c.threads; ++i)
                pool.addJob (new SlowJob (c.runMs, c.deleteMs, *started.add (new juce::WaitableEvent()), ended), true);

            // Waits until the jobs are running; one still queued would not show what happens to a
            // busy thread.
            for (auto* s : started)
                ASSERT_TRUE (s->wait (10000));
        }

        EXPECT_EQ (ended.load(), c.threads) << "every job ended on its own, none was cut short";
    }
}

TEST (JoiningThreadPool, QueuedJobsAreDeletedUnrunAndStopIsIdempotent)
{
    std::atomic<int> ended { 0 };
    juce::WaitableEvent firstStarted, unused;
    std::atomic<bool> queuedRan { false };

    JoiningThreadPool pool (1);
    pool.addJob (new SlowJob (300, 0, firstStarted, ended), true);
    pool.addJob ([&]
                 { queuedRan = true; });
    // The pool's one thread is now busy for 300 ms, which keeps the second job in the queue when
    // stop is called.
    ASSERT_TRUE (firstStarted.wait (10000));

    pool.stop();
    EXPECT_EQ (ended.load(), 1);
    EXPECT_FALSE (queuedRan);
    EXPECT_EQ (pool.getNumJobs(), 0);

    pool.stop(); // returns: no parting job waits for threads that have ended
    pool.addJob (new SlowJob (0, 0, unused, ended), true);
    EXPECT_EQ (pool.getNumJobs(), 1) << "a stopped pool has no thread to run it";
}
