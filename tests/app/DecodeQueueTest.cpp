// The tile pictures' decoding threads: urgent work first, and a stop that waits rather than kills.

#include "app/DecodeQueue.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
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
