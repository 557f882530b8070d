#pragma once

#include "shared/JoiningThreadPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace backend
{
/** The backend's single work queue: one worker thread runs jobs one after another, in the order
    they were added. Jobs are found and cancelled by the end of their name.

    Completions are posted to the message thread and dropped once the manager shuts down, also
    when they were already queued. The destructor waits a bounded time for a running job to
    return; a job that never does (a wedged service) is logged and left its thread rather than
    stopped by force or waited for without end. Once no job is left, the worker thread is waited
    for however long it takes to end.
    */
class JobManager
{
public:
    using Work = std::function<std::pair<juce::Result, juce::var>()>;
    using Completion = std::function<void (juce::Result, juce::var)>;

    JobManager();
    ~JobManager();

    /** Queues work under a name; done later receives its result on the message thread. */
    void runJob (Work work, Completion done, const juce::String& name);

    /** Takes ownership of a job and queues it, or deletes it unrun while shutting down. */
    void addJob (juce::ThreadPoolJob* job);

    /** The first job in pool order whose name ends with text, or null. The pointer is only a
        hint: the job may finish and be deleted at any time after the call. */
    juce::ThreadPoolJob* findJob (const juce::String& text) const;

    bool isJobRunning (const juce::String& text) const;

    /** Deletes a matching queued job, or tells a running one to exit without waiting.
        False when nothing matches or while shutting down. */
    bool cancelJob (const juce::String& text);

    /** Tells the running job, if any, to exit, without waiting; queued jobs stay. */
    void interruptRunningJob();

    /** Stops taking work for good and removes every job (running ones are told to exit,
        waiting up to 10 s). Later completions are dropped. */
    void shutdown();

    /** Removes every job as shutdown does, but keeps taking work. False when the wait ran out. */
    bool removeAll();

    /** Waits up to ms for the pool to hold no job; false (with the names of those left logged)
        when one still runs then. */
    bool waitUntilIdle (int ms);

    /** How long the destructor waits, after the shut-down's own wait, for a running job. */
    static constexpr int exitWaitMs = 5000;

    bool isShuttingDown() const noexcept { return shuttingDown->load(); }

    /** The should-exit test of the job running on the calling thread, or an empty function. */
    static std::function<bool()> getCurrentShouldExit();

private:
    // Declared before the pool: jobs and posted completions hold it.
    const std::shared_ptr<std::atomic<bool>> shuttingDown;
    std::unique_ptr<kestro::JoiningThreadPool> ownedPool;

public:
    /** One worker thread. Public so callers can list the names of its jobs. */
    juce::ThreadPool& pool;

private:
    class Job;

    JUCE_DECLARE_NON_COPYABLE (JobManager)
};
} // namespace backend
