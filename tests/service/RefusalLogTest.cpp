#include "service/RefusalLog.h"

#include <gtest/gtest.h>

using backend::installer::RefusalLog;

TEST (RefusalLog, aRefusedUidIsLookedUpAtMostOnceASecondAndEveryRefusalIsCounted)
{
    RefusalLog log;
    EXPECT_EQ (log.refused (7, 100, 0), "Refused connection: uid=7 pid=100");

    EXPECT_TRUE (log.heldBack (7, 101, 10));
    EXPECT_FALSE (log.heldBack (8, 102, 10)); // another uid is looked up
    EXPECT_TRUE (log.heldBack (7, 103, 999));
    EXPECT_FALSE (log.heldBack (7, 104, 1000)); // a second on, it is looked up again

    EXPECT_EQ (log.due (1000), juce::StringArray ("Refused connection: uid=7 pid=103 (and 1 more from this uid since the last line)"));

    // Refused again by that lookup: held back for another second, written once it is over.
    EXPECT_EQ (log.refused (7, 104, 1000), "");
    EXPECT_TRUE (log.heldBack (7, 105, 1999));
    EXPECT_FALSE (log.heldBack (7, 106, 2000));
    EXPECT_EQ (log.due (2000), juce::StringArray ("Refused connection: uid=7 pid=105 (and 1 more from this uid since the last line)"));
}
