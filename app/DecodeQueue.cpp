#include "app/DecodeQueue.h"

#include "platform/ThreadPriority.h"

#include <algorithm>
#include <utility>

DecodeQueue::DecodeQueue (int numThreads, Workers workers)
{
    // The first of several onIdleProcessors workers only yields (see Workers).
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([this, workers = i == 0 && numThreads > 1 ? Workers::yielding : workers]
                              { run (workers); });
}

DecodeQueue::~DecodeQueue()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        stopping = true;
    }

    // No worker takes a task once stopping is set.
    dropQueued();
    wake.release ((std::ptrdiff_t) threads.size());

    for (auto& thread : threads)
        thread.join();
}

void DecodeQueue::add (Urgency urgency, std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (stopping)
            return;

        queued[(size_t) urgency].push_back (std::move (task));

        // A worker already waiting out the hold wakes the others for this one when it ends: a
        // wake from here interrupts another processor in the middle of the window's frame, which
        // a virtual machine may take milliseconds over.
        if (waitingOutHold > 0 && holdLeft() > std::chrono::steady_clock::duration::zero())
        {
            ++owedWakes;
            return;
        }
    }

    wake.release();
}

void DecodeQueue::dropQueued()
{
    std::array<std::deque<std::function<void()>>, (size_t) Urgency::count> dropped;
    {
        const std::lock_guard<std::mutex> sl (lock);
        std::swap (dropped, queued);
    }
    // (the dropped tasks are destroyed here, outside the lock)
}

void DecodeQueue::holdUntil (std::chrono::steady_clock::time_point end)
{
    // No lock: a worker holding it while the scheduler keeps it waiting (the idle class) would
    // keep the window's thread waiting too.
    const auto ticks = end.time_since_epoch().count();
    auto held = heldUntil.load();

    while (held < ticks && ! heldUntil.compare_exchange_weak (held, ticks))
    {
    }
}

std::chrono::steady_clock::duration DecodeQueue::holdLeft() const
{
    using namespace std::chrono;
    return steady_clock::duration (heldUntil.load()) - steady_clock::now().time_since_epoch();
}

int DecodeQueue::getWakeUps() const
{
    return wakeUps.load();
}

void DecodeQueue::waitOutHold()
{
    using namespace std::chrono;

    // In short naps: a hold moved on meanwhile is kept, and a stop waits little.
    for (;;)
    {
        const auto left = holdLeft();

        if (left <= steady_clock::duration::zero())
            return;

        if (stopping.load())
            return;

        std::this_thread::sleep_for (std::min<steady_clock::duration> (left, milliseconds (5)));
    }
}

bool DecodeQueue::isIdle() const
{
    const std::lock_guard<std::mutex> sl (lock);

    for (const auto& tasks : queued)
        if (! tasks.empty())
            return false;

    return running == 0;
}

void DecodeQueue::run (Workers workers)
{
    // A decode is never what the window waits for: a tile draws its fallback meanwhile.
    if (workers == Workers::onIdleProcessors)
        kestro::platform::ThreadPriority::runOnlyOnIdleProcessors();
    else
        kestro::platform::ThreadPriority::yieldToOthers();

    for (;;)
    {
        wake.acquire();
        // Without the lock (see holdUntil): an adder that does not see this yet wakes a worker
        // itself, and one that does sees it before the count goes down again, under the lock.
        ++waitingOutHold;
        ++wakeUps;
        waitOutHold();
        std::unique_lock<std::mutex> sl (lock);
        --waitingOutHold;

        // The tasks added while this one waited left their wakes to it.
        if (const auto owed = std::exchange (owedWakes, 0); owed > 0)
            wake.release (owed);

        if (stopping)
            return;

        // A release whose task was dropped finds nothing.
        const auto tasks = std::find_if (queued.begin(), queued.end(), [] (const auto& t)
                                         { return ! t.empty(); });

        if (tasks == queued.end())
            continue;

        auto task = std::move (tasks->front());
        tasks->pop_front();
        ++running;

        sl.unlock();
        task();
        task = nullptr;
        sl.lock();

        --running;
    }
}
