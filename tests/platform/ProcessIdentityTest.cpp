/*
 * Checks when a pid, a start time and a user id together count as a live copy of this program. The
 * children are real: this test binary in an idle role as the copy, and sleep as the other program.
 * The refused cases differ from the accepted copy in the program, the user, the start time or the
 * pid, and at the end the copy itself is killed and must stop counting.
 */
#include "platform/ProcessIdentity.h"
#include "platform/Identity.h"
#include "support/Pump.h"
#include "support/Subprocess.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

using kestro::platform::ProcessIdentity;

namespace
{
// Waits, doing nothing, until it is killed.
const bool idleRole = kestro::test::registerChildRole ("process-idle", [] (const juce::StringArray&)
                                                       {
    juce::Thread::sleep (kestro::test::hangMs);
    return 0; });

/** Starts program with arguments and waits until the kernel shows it running that program. */
bool start (kestro::test::Subprocess& child, const juce::StringArray& arguments)
{
    kestro::test::Subprocess::Options options;
    options.arguments = arguments;

    if (child.start (options).failed())
        return false;

    // The kernel keeps at most 15 characters of the name in comm, so a longer file name has to be
    // cut before it can match.
    const auto name = juce::File (arguments[0]).getFileName().substring (0, 15);

    for (int waited = 0; waited < kestro::test::hangMs; waited += 10)
    {
        if (juce::File ("/proc/" + juce::String (child.getPid()) + "/comm").loadFileAsString().trim() == name)
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}
} // namespace

TEST (ProcessIdentity, AProgramLikeThisIsALiveCopyOfThisProgramOfTheUserNamed)
{
    kestro::test::Subprocess copy, other;
    ASSERT_TRUE (start (copy, { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=process-idle" }));
    ASSERT_TRUE (start (other, { "/bin/sleep", "60" }));

    const auto me = kestro::platform::Identity::effectiveUserId();
    const auto copyStart = ProcessIdentity::startTimeOf (copy.getPid());
    const auto otherStart = ProcessIdentity::startTimeOf (other.getPid());
    ASSERT_GT (copyStart, 0);

    struct Case
    {
        const char* name;
        int pid;
        juce::int64 startTime;
        int userId;
        bool expected;
    };

    // Pids are reused, so a pid alone proves nothing. With copyStart - 1 the pid is live and runs
    // the right program, but it is not the process that was noted.
    const Case cases[] {
        { "a copy of this program", copy.getPid(), copyStart, me, true },
        { "this very program", ProcessIdentity::ownPid(), ProcessIdentity::ownStartTime(), me, true },
        { "another program", other.getPid(), otherStart, me, false },
        { "another user's", copy.getPid(), copyStart, me + 1, false },
        { "a pid since given to another process", copy.getPid(), copyStart - 1, me, false },
        { "no pid", 0, copyStart, me, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ProcessIdentity::isProgramLikeThis (c.pid, c.startTime, c.userId), c.expected);
    }

    // 9 is SIGKILL; left alone, the idle role would sleep on for hangMs.
    copy.signalGroup (9);
    ASSERT_TRUE (copy.waitForExit (kestro::test::hangMs));
    EXPECT_FALSE (ProcessIdentity::isProgramLikeThis (copy.getPid(), copyStart, me)) << "once it has ended";
}
