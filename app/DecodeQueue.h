#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

/** A few threads that run queued tasks, the most urgent first.

    Its destructor drops the queued tasks and waits for the running ones however long they take,
    then joins its threads: nothing is ever stopped by force, so a slow machine only waits longer.
    Tasks must therefore end on their own in bounded time.

    Adding a task never waits for a worker: the window's thread adds them, and the workers run at
    a lower priority.
*/
class DecodeQueue
{
public:
    enum class Urgency
    {
        shown, // a tile on the screen waits for it
        ahead, // a tile about to be scrolled into view
        count
    };

    enum class Workers
    {
        yielding, // a lower priority
        /** Only on processors no other thread wants, so no frame waits behind them; but for
            the first of several, which only yields, so a machine whose every processor is busy
            still gets through the tasks. */
        onIdleProcessors
    };

    explicit DecodeQueue (int numThreads, Workers workers = Workers::yielding);
    ~DecodeQueue();

    void add (Urgency urgency, std::function<void()> task);

    /** Forgets the tasks not yet started. */
    void dropQueued();

    /** The workers start no task until then (a later call may move it on); the tasks running go
        on. The window's thread has a frame to make meanwhile: a worker the scheduler puts on its
        processor then may keep it for a tick and more, whatever its priority. */
    void holdUntil (std::chrono::steady_clock::time_point end);

    /** True when no task is queued or running. */
    bool isIdle() const;

    /** How many times a worker woke for a task so far. */
    int getWakeUps() const;

private:
    void run (Workers workers);
    void waitOutHold();
    std::chrono::steady_clock::duration holdLeft() const; // none or less once it has ended

    mutable std::mutex lock;
    // One release per task added (those added while a woken worker waits out a hold left to it)
    // and per worker at the stop. A condition variable's signal may wait until a worker woken
    // earlier has run, which a low-priority worker on a busy machine makes the caller wait for;
    // a semaphore's release never waits.
    std::counting_semaphore<> wake { 0 };
    std::array<std::deque<std::function<void()>>, (size_t) Urgency::count> queued;
    int running = 0;
    std::atomic<int> waitingOutHold { 0 }; // workers woken, waiting for a hold to end; down under the lock
    std::ptrdiff_t owedWakes = 0; // for the tasks added meanwhile, released as the hold ends
    std::atomic<int> wakeUps { 0 };
    std::atomic<bool> stopping { false }; // set under the lock; read without it while held
    std::atomic<std::chrono::steady_clock::rep> heldUntil { 0 }; // on the steady clock
    std::vector<std::thread> threads;

    DecodeQueue (const DecodeQueue&) = delete;
    DecodeQueue& operator= (const DecodeQueue&) = delete;
};
