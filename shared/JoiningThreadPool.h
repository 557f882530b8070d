#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace kestro
{
/** A juce::ThreadPool that is never stopped by force.

    JUCE's pool waits a fixed time for its jobs and then 500 ms for each thread before it kills
    the thread; on a loaded machine a thread still deleting its last job, or not yet scheduled,
    is killed, and the forced unwind ends the program. This pool, when stopped or destroyed,
    tells its jobs to exit and waits for them and for every thread to end, with no time limit,
    so JUCE's own destructor finds nothing left to stop.

    Destroy it as this type (JUCE's destructor is not virtual). A job added once it is stopped
    is never run; it is deleted with the pool.
*/
class JoiningThreadPool final : public juce::ThreadPool
{
public:
    explicit JoiningThreadPool (int numberOfThreads);
    ~JoiningThreadPool();

    /** Tells every job to exit, waits for each to be gone and for every thread to end.
        Returns at once when already stopped; never call it from one of the pool's jobs. */
    void stop();

private:
    std::atomic<bool> stopped { false };

    JUCE_DECLARE_NON_COPYABLE (JoiningThreadPool)
};
} // namespace kestro
