/*
 * Exercises a timer whose callback comes from the message loop, by counting calls while the tests
 * turn the loop by hand. Sleeping without a turn lets time pass with no call delivered, which is
 * how the tests get a call that is due but has not come yet.
 */
#include "platform/LoopTimer.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <memory>

using kestro::platform::LoopTimer;

namespace
{
TEST (LoopTimer, CallsOnTheMessageThreadWhileRunningAndNotOnceStopped)
{
    int calls = 0;
    bool allOnMessageThread = true;
    LoopTimer timer ([&]
                     {
                         ++calls;
                         allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread(); });

    kestro::test::pumpFor (20);
    EXPECT_EQ (calls, 0);

    timer.start (2);
    EXPECT_TRUE (timer.isRunning());
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return calls >= 3; },
                                          2000));
    EXPECT_TRUE (allOnMessageThread);

    // Stopped with a call due: none comes.
    juce::Thread::sleep (5);
    // The sleep outlasts the 2 ms interval without a turn of the loop, so stop has to drop a call
    // that is already due.
    timer.stop();
    EXPECT_FALSE (timer.isRunning());
    const auto stoppedAt = calls;
    kestro::test::pumpFor (30);
    EXPECT_EQ (calls, stoppedAt);

    timer.start (2);
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return calls > stoppedAt; },
                                          2000));
}

TEST (LoopTimer, CallsThatFellDueWhileTheLoopWasBusyComeOnce)
{
    int calls = 0;
    LoopTimer timer ([&]
                     { ++calls; });
    timer.start (1);

    juce::Thread::sleep (20);
    kestro::test::oneTurn();
    // Some 20 intervals of 1 ms have passed, yet one turn makes one call: the missed ones are not
    // made up for.
    EXPECT_EQ (calls, 1);
}

TEST (LoopTimer, ATimerGoneInTheTurnThatFoundItDueIsNotCalled)
{
    // Both due in one turn: whichever the loop calls first destroys the other.
    int calls = 0;
    std::unique_ptr<LoopTimer> first, second;
    first = std::make_unique<LoopTimer> ([&]
                                         { ++calls; second.reset(); });
    second = std::make_unique<LoopTimer> ([&]
                                          { ++calls; first.reset(); });
    first->start (1);
    second->start (1);

    juce::Thread::sleep (5);
    kestro::test::oneTurn();
    EXPECT_EQ (calls, 1);
    // The timer that was called is the one left, since its callback destroyed the other.
    EXPECT_TRUE ((first == nullptr) != (second == nullptr));
}
} // namespace
