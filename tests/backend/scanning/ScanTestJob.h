#pragma once

#include "support/Pump.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace kestro::test
{
/** Runs blocking scan work on a pool thread, as the job manager does, while the test's thread keeps
        the message loop going (workers are started there, and a lost worker is noticed sooner). */
class ScanTestJob
{
public:
    explicit ScanTestJob (std::function<void (const std::function<bool()>& shouldCancel)> work)
    {
        pool.addJob ([this, w = std::move (work)]
                     {
                w ([this] {
                    auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                    return cancelFlag.load() || (job != nullptr && job->shouldExit());
                });
                finished = true; });
    }

    ~ScanTestJob()
    {
        cancel();
        pumpUntil ([this]
                   { return finished.load(); },
                   20000);
        pool.removeAllJobs (true, 20000);
    }

    bool waitUntilFinished (int timeoutMs)
    {
        return pumpUntil ([this]
                          { return finished.load(); },
                          timeoutMs);
    }

    /** Asks the work to stop: its own flag and the pool job's stop request. */
    void cancel()
    {
        cancelFlag = true;
        pool.removeAllJobs (true, 0);
    }

    bool isFinished() const { return finished; }

private:
    juce::ThreadPool pool { juce::ThreadPoolOptions {}.withNumberOfThreads (1) };
    std::atomic<bool> cancelFlag { false }, finished { false };
};
} // namespace kestro::test
