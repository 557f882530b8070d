/*
 * Raises each quit signal twice and checks that the pair is noted as one pending request, which
 * taking it clears; surviving the signals is part of the test.
 */
#include "platform/QuitSignals.h"

#include <csignal>
#include <gtest/gtest.h>

using kestro::platform::QuitSignals;

TEST (QuitSignals, InterruptAndTerminateAreNotedOnceAndDoNotKill)
{
    QuitSignals::install();
    EXPECT_FALSE (QuitSignals::takePending());

    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);
        std::raise (signalNumber);
        std::raise (signalNumber);
        EXPECT_TRUE (QuitSignals::takePending());
        EXPECT_FALSE (QuitSignals::takePending());
    }

    QuitSignals::uninstall();
}
