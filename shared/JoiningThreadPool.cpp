#include "JoiningThreadPool.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestro
{
JoiningThreadPool::JoiningThreadPool (int numberOfThreads)
    : juce::ThreadPool (juce::ThreadPoolOptions {}.withNumberOfThreads (numberOfThreads))
{
}

JoiningThreadPool::~JoiningThreadPool()
{
    stop();
}

void JoiningThreadPool::stop()
{
    if (stopped.exchange (true))
        return;

    removeAllJobs (true, -1);

    // The threads are the base class's own, so each is asked from inside: every thread takes one
    // parting job, which holds it until all have taken theirs (no thread takes two), then marks
    // its own thread to exit once the job returns.
    struct Parting
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<juce::Thread*> threads;
    } parting;

    const auto numThreads = (size_t) getNumThreads();

    for (size_t i = 0; i < numThreads; ++i)
    {
        addJob ([&parting, numThreads]
                {
                    auto* thread = juce::Thread::getCurrentThread();
                    std::unique_lock<std::mutex> l (parting.lock);
                    parting.threads.push_back (thread);
                    parting.changed.notify_all();
                    parting.changed.wait (l, [&]
                                          { return parting.threads.size() == numThreads; });
                    thread->signalThreadShouldExit(); });
    }

    {
        std::unique_lock<std::mutex> l (parting.lock);
        parting.changed.wait (l, [&]
                              { return parting.threads.size() == numThreads; });
    }

    for (auto* thread : parting.threads)
        thread->waitForThreadToExit (-1);
}
} // namespace kestro
