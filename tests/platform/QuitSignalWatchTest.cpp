/*
 * Raises the quit signals in this process while a watch exists and checks that its callback comes
 * from the message loop, once for a run of signals. When the watch is gone, both signals must have
 * their default action again.
 */
#include "platform/QuitSignalWatch.h"
#include "support/Pump.h"

#include <csignal>
#include <gtest/gtest.h>

using kestro::platform::QuitSignalWatch;

namespace
{
TEST (QuitSignalWatch, ARunOfSignalsIsOneCallInTheLoopsNextTurnAndTheDefaultIsBackAfter)
{
    int calls = 0;
    bool allOnMessageThread = true;

    {
        QuitSignalWatch watch ([&]
                               {
                                   ++calls;
                                   allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread(); });
        kestro::test::oneTurn();
        EXPECT_EQ (calls, 0);

        int expected = 0;

        for (const int signalNumber : { SIGTERM, SIGINT })
        {
            SCOPED_TRACE (signalNumber);
            // Both signals arrive before the loop gets a turn, so they count as one; the second
            // turn shows that nothing is left over.
            std::raise (signalNumber);
            std::raise (signalNumber);
            kestro::test::oneTurn();
            EXPECT_EQ (calls, ++expected);
            kestro::test::oneTurn();
            EXPECT_EQ (calls, expected);
        }

        EXPECT_TRUE (allOnMessageThread);
    }

    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        struct sigaction now
        {
        };
        ASSERT_EQ (sigaction (signalNumber, nullptr, &now), 0);
        EXPECT_TRUE (now.sa_handler == SIG_DFL) << signalNumber;
    }
}
} // namespace
