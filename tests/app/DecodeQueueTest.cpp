// The tile pictures' decoding threads: urgent work first, and a stop that waits rather than kills.

#include "app/DecodeQueue.h"
#include "support/OneProcessor.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST (DecodeQueue, DestroyedWhileATaskRunsPastHalfASecondItWaitsForItAndDropsTheRest)
{
    std::atomic<bool> started { false }, finished { false };
    std::atomic<int> laterRuns { 0 };

    {
        DecodeQueue queue (1);
        queue.add (DecodeQueue::Urgency::shown, [&]
                   {
                       started = true;
                       juce::Thread::sleep (800); // longer than a pool's usual stop wait
                       finished = true; });

        for (int i = 0; i < 5; ++i)
            queue.add (DecodeQueue::Urgency::ahead, [&]
                       { ++laterRuns; });

        while (! started)
            juce::Thread::sleep (1);
    }

    EXPECT_TRUE (finished.load());
    EXPECT_EQ (laterRuns.load(), 0);
}

TEST (DecodeQueue, AHoldKeepsTasksWaitingUntilItEndsAndMovedOnKeepsThemLonger)
{
    using namespace std::chrono;
    DecodeQueue queue (2);
    std::atomic<steady_clock::rep> ranAt[2] {};
    std::atomic<int> runs { 0 };

    const auto start = steady_clock::now();
    queue.holdUntil (start + milliseconds (150));
    queue.holdUntil (start + milliseconds (300)); // moved on
    queue.holdUntil (start + milliseconds (100)); // an earlier end leaves it

    for (auto& at : ranAt)
        queue.add (DecodeQueue::Urgency::shown, [&]
                   {
                       at = steady_clock::now().time_since_epoch().count();
                       ++runs; });

    // Not waited for by the destructor's stop either: a stop is not held.
    while (runs < 2 && steady_clock::now() - start < seconds (10))
        std::this_thread::sleep_for (milliseconds (5));

    ASSERT_EQ (runs.load(), 2);

    for (const auto& at : ranAt)
        EXPECT_GE (steady_clock::duration (at.load()), (start + milliseconds (300)).time_since_epoch());
}

TEST (DecodeQueue, TasksAddedDuringAHoldWakeOneWorkerWhichWakesTheOthersAsItEnds)
{
    // The window's thread adds a frame's tasks while the queue is held: waking a worker for each
    // would interrupt other processors in the middle of that frame.
    using namespace std::chrono;
    DecodeQueue queue (4);
    std::mutex lock;
    std::set<std::thread::id> workers;
    std::atomic<int> runs { 0 };
    std::atomic<steady_clock::rep> firstRun { 0 };

    const auto start = steady_clock::now();
    const auto holdEnd = start + milliseconds (500);
    queue.holdUntil (holdEnd);

    const auto addTask = [&]
    {
        queue.add (DecodeQueue::Urgency::ahead, [&]
                   {
                       steady_clock::rep none = 0;
                       firstRun.compare_exchange_strong (none, steady_clock::now().time_since_epoch().count());
                       {
                           const std::lock_guard<std::mutex> sl (lock);
                           workers.insert (std::this_thread::get_id());
                       }
                       std::this_thread::sleep_for (milliseconds (20));
                       ++runs; });
    };

    addTask();

    while (queue.getWakeUps() == 0 && steady_clock::now() < holdEnd)
        std::this_thread::sleep_for (milliseconds (1));

    for (int i = 1; i < 20; ++i)
        addTask();

    // (A machine too busy to wake the first worker within the hold can't tell.)
    if (steady_clock::now() < holdEnd - milliseconds (50))
        EXPECT_EQ (queue.getWakeUps(), 1);

    while (runs < 20 && steady_clock::now() - start < seconds (10))
        std::this_thread::sleep_for (milliseconds (5));

    ASSERT_EQ (runs.load(), 20);
    EXPECT_GE (steady_clock::duration (firstRun.load()), holdEnd.time_since_epoch());
    // Twenty tasks of 20 ms: the worker that waited out the hold woke the others to share them.
    EXPECT_GT (workers.size(), 1u);
}

TEST (DecodeQueue, AQueueHeldLongIsStillDestroyedAtOnce)
{
    using namespace std::chrono;
    std::atomic<int> runs { 0 };
    const auto start = steady_clock::now();

    {
        DecodeQueue queue (2);
        queue.holdUntil (start + seconds (60));
        queue.add (DecodeQueue::Urgency::shown, [&]
                   { ++runs; });
    }

    EXPECT_EQ (runs.load(), 0);
    EXPECT_LT (steady_clock::now() - start, seconds (30));
}

TEST (DecodeQueue, ShownTilesGoBeforeTilesAhead)
{
    std::mutex lock;
    std::vector<int> order;
    std::atomic<bool> release { false };
    DecodeQueue queue (1);

    queue.add (DecodeQueue::Urgency::shown, [&]
               { while (! release) juce::Thread::sleep (1); });

    for (int i = 0; i < 3; ++i)
        queue.add (DecodeQueue::Urgency::ahead, [&, i]
                   { const std::lock_guard<std::mutex> sl (lock); order.push_back (10 + i); });

    queue.add (DecodeQueue::Urgency::shown, [&]
               { const std::lock_guard<std::mutex> sl (lock); order.push_back (1); });

    EXPECT_FALSE (queue.isIdle());
    release = true;

    while (! queue.isIdle())
        juce::Thread::sleep (1);

    EXPECT_EQ (order, (std::vector<int> { 1, 10, 11, 12 }));

    release = false;
    std::atomic<bool> blocking { false };
    queue.add (DecodeQueue::Urgency::ahead, [&]
               { blocking = true; while (! release) juce::Thread::sleep (1); });

    while (! blocking)
        juce::Thread::sleep (1);

    queue.add (DecodeQueue::Urgency::ahead, [&]
               { const std::lock_guard<std::mutex> sl (lock); order.push_back (99); });
    queue.dropQueued();
    release = true;

    while (! queue.isIdle())
        juce::Thread::sleep (1);

    EXPECT_EQ (order.back(), 12) << "a dropped task never runs";

    // The workers woken for the dropped tasks find none, and still take the next one.
    queue.add (DecodeQueue::Urgency::ahead, [&]
               { const std::lock_guard<std::mutex> sl (lock); order.push_back (100); });

    while (! queue.isIdle())
        juce::Thread::sleep (1);

    EXPECT_EQ (order.back(), 100);
}

TEST (DecodeQueue, WorkersOnIdleProcessorsStillGetThroughTheirTasksOnAProcessorAnotherThreadKeepsBusy)
{
    // Everything on one processor, which a thread of normal priority keeps busy throughout: the
    // idle class alone would get a third of a percent of it.
    const kestro::test::OnOneProcessor pin;
    std::atomic<bool> stop { false };
    std::thread busy ([&]
                      { while (! stop) {} });

    constexpr int tasks = 40;
    std::atomic<int> done { 0 };
    auto elapsed = 0.0;
    {
        DecodeQueue queue (2, DecodeQueue::Workers::onIdleProcessors);
        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < tasks; ++i)
            queue.add (DecodeQueue::Urgency::shown, [&done]
                       {
                           // A small decode's worth of work: 1 ms of the worker's own processor time.
                           const auto from = kestro::test::processorSeconds();
                           while (kestro::test::processorSeconds() - from < 0.001) {}
                           ++done; });

        while (done < tasks && juce::Time::getMillisecondCounterHiRes() - start < 5000)
            juce::Thread::sleep (10);

        elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        stop = true; // the queue's end waits for its running task
    }
    busy.join();

    if (! pin.pinned)
        GTEST_SKIP() << "the threads could not be kept on one processor";

    EXPECT_EQ (done.load(), tasks) << "after " << elapsed << " ms";
}
