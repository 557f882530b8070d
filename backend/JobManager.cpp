#include "backend/JobManager.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace backend
{
namespace
{
    thread_local const std::function<bool()>* currentJobShouldExit = nullptr;

    constexpr int removeAllTimeoutMs = 10000;

    /** Visits the pool's jobs under the pool's own lock, so a job can't be deleted while its
        name is read. Never selects anything, so nothing is removed. */
    struct NameFinder final : juce::ThreadPool::JobSelector
    {
        explicit NameFinder (const juce::String& t) : text (t) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            // Visited from the last job to the first: the last match seen is the first in order.
            if (job != nullptr && job->getJobName().endsWith (text))
            {
                found = job;
                running = job->isRunning();
            }

            return false;
        }

        const juce::String text;
        juce::ThreadPoolJob* found = nullptr;
        bool running = false;
    };

    NameFinder findByName (const juce::ThreadPool& pool, const juce::String& text)
    {
        NameFinder finder (text);
        const_cast<juce::ThreadPool&> (pool).removeAllJobs (false, 0, &finder);
        return finder;
    }

    void postIfPossible (std::function<void()> message)
    {
        // Posting fails silently once the application's quit message is out; the message is
        // then deleted undelivered.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync (std::move (message));
    }
} // namespace

//==============================================================================
class JobManager::Job final : public juce::ThreadPoolJob
{
public:
    Job (const juce::String& name, Work w, Completion d, std::shared_ptr<std::atomic<bool>> flag)
        : juce::ThreadPoolJob (name),
          work (std::move (w)),
          done (std::move (d)),
          shuttingDownFlag (std::move (flag)),
          shouldExitCheck ([this]
                           { return shouldExit(); })
    {
    }

    JobStatus runJob() override
    {
        currentJobShouldExit = &shouldExitCheck;

        if (shouldExit())
        {
            currentJobShouldExit = nullptr;
            return jobHasFinished;
        }

        auto outcome = work != nullptr ? work()
                                       : std::make_pair (juce::Result::fail ("No work function"), juce::var());

        currentJobShouldExit = nullptr;

        if (! shuttingDownFlag->load())
        {
            postIfPossible ([completion = done, outcome, flag = shuttingDownFlag]
                            {
                    if (! flag->load() && completion != nullptr)
                        completion (outcome.first, outcome.second); });
        }

        return jobHasFinished;
    }

private:
    Work work;
    Completion done;
    std::shared_ptr<std::atomic<bool>> shuttingDownFlag;
    std::function<bool()> shouldExitCheck;
};

//==============================================================================
JobManager::JobManager()
    : shuttingDown (std::make_shared<std::atomic<bool>> (false)),
      ownedPool (std::make_unique<kestro::JoiningThreadPool> (1)),
      pool (*ownedPool)
{
}

JobManager::~JobManager()
{
    shutdown();

    // A running job gets a further while to return; destroying the pool then waits for its
    // thread however long that takes. A job that still runs waits on something that may never
    // answer: it keeps its thread and the pool, which stay reachable so they are not reported
    // as leaked, and the program goes on closing.
    if (! waitUntilIdle (exitWaitMs))
    {
        static auto* const abandoned = new std::vector<std::unique_ptr<kestro::JoiningThreadPool>>();
        abandoned->push_back (std::move (ownedPool));
    }
}

bool JobManager::waitUntilIdle (int ms)
{
    if (pool.removeAllJobs (true, ms))
        return true;

    // Names are read under the pool's lock, as the finder does, so no job is deleted meanwhile.
    struct NameLister final : juce::ThreadPool::JobSelector
    {
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            if (job != nullptr)
                names.add (job->getJobName());

            return false;
        }

        juce::StringArray names;
    } left;

    pool.removeAllJobs (false, 0, &left);
    juce::Logger::writeToLog ("JobManager: still running after " + juce::String (ms) + " ms: " + left.names.joinIntoString (", "));
    return false;
}

void JobManager::runJob (Work work, Completion done, const juce::String& name)
{
    if (shuttingDown->load())
    {
        postIfPossible ([completion = std::move (done)]
                        {
                if (completion != nullptr)
                    completion (juce::Result::fail ("JobManager is shutting down"), juce::var()); });
        return;
    }

    pool.addJob (new Job (name, std::move (work), std::move (done), shuttingDown), true);
}

void JobManager::addJob (juce::ThreadPoolJob* job)
{
    if (job == nullptr)
        return;

    if (shuttingDown->load())
    {
        std::unique_ptr<juce::ThreadPoolJob> discarded (job);
        return;
    }

    pool.addJob (job, true);
}

juce::ThreadPoolJob* JobManager::findJob (const juce::String& text) const
{
    return findByName (pool, text).found;
}

bool JobManager::isJobRunning (const juce::String& text) const
{
    const auto finder = findByName (pool, text);
    return finder.found != nullptr && finder.running;
}

bool JobManager::cancelJob (const juce::String& text)
{
    if (shuttingDown->load())
        return false;

    auto* job = findJob (text);

    if (job == nullptr)
        return false;

    pool.removeJob (job, true, 0);
    return true;
}

void JobManager::interruptRunningJob()
{
    struct RunningOnly final : juce::ThreadPool::JobSelector
    {
        bool isJobSuitable (juce::ThreadPoolJob* job) override { return job != nullptr && job->isRunning(); }
    };

    if (shuttingDown->load())
        return;

    // Only running jobs are selected, so nothing is removed; a zero wait only signals them.
    RunningOnly selector;
    pool.removeAllJobs (true, 0, &selector);
}

void JobManager::shutdown()
{
    bool expected = false;

    if (! shuttingDown->compare_exchange_strong (expected, true))
        return;

    pool.removeAllJobs (true, removeAllTimeoutMs);
}

bool JobManager::removeAll()
{
    return pool.removeAllJobs (true, removeAllTimeoutMs);
}

std::function<bool()> JobManager::getCurrentShouldExit()
{
    return currentJobShouldExit != nullptr ? *currentJobShouldExit : std::function<bool()>();
}
} // namespace backend
