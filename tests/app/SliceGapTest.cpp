#include "app/catalog/SliceGap.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The gap is there because the loop hands over its whole queue in one turn, what the messages
// queue while it does so included, before it looks at the window's connection again: slices
// that queue the next one would otherwise run back to back.
TEST (SliceGap, OneTurnOfTheLoopRunsEveryQueuedMessageAndThoseQueuedMeanwhile)
{
    kestro::test::pumpFor (50);

    int ran = 0;
    for (int i = 0; i < 3; ++i)
        juce::MessageManager::callAsync ([&ran]
                                         { ++ran; });

    // A slice that queues the next, as a message-loop timer's slices of work do.
    juce::MessageManager::callAsync ([&ran]
                                     {
                                         ++ran;
                                         juce::MessageManager::callAsync ([&ran]
                                                                          { ++ran; }); });

    kestro::test::oneTurn();
    EXPECT_EQ (ran, 5);
}
