/*
 * Tests a named lock against other processes and other threads by taking it here and in children
 * of this same binary. The child role either holds the lock until its stdin ends or tells by its
 * exit code whether it could get it. A holder's output goes to a file in the sandbox, which the
 * test polls before it goes on, so that its own attempts meet a lock already taken. Closing stdin
 * lets a holder leave in order; a signal ends it abruptly.
 */
#include "platform/UserLock.h"
#include "platform/FileInfo.h"
#include "support/Subprocess.h"
#include "support/Sandbox.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using kestro::test::Subprocess;
using kestro::platform::UserLock;

namespace
{
// "<name> hold": takes the lock, says so, keeps it until stdin ends.
// "<name> try <ms>": exit 0 when the lock could be had within ms, else 1.
const bool userLockRole = kestro::test::registerChildRole ("user-lock", [] (const juce::StringArray& args) -> int
                                                           {
                                                                   UserLock lock (args[0]);

                                                                   if (args[1] == "try")
                                                                       return lock.enter (args[2].getIntValue()) ? 0 : 1;

                                                                   // Exit code 3 keeps a holder that failed to get the
                                                                   // lock apart from a refused try, which gives 1.
                                                                   if (! lock.enter (5000))
                                                                       return 3;

                                                                   std::printf ("held\n");
                                                                   // Stdout is a file here, so without the flush the
                                                                   // word would stay buffered until the exit, and the
                                                                   // waiting test would not see it.
                                                                   std::fflush (stdout);

                                                                   for (int c; (c = std::getchar()) != EOF;)
                                                                   {
                                                                   }

                                                                   return 0; });

struct Child
{
    Subprocess process;
    juce::File output;

    // The output file gets an unused name, so a second child in the same sandbox does not share
    // the first one's output.
    Child (const kestro::test::Sandbox& sandbox, const juce::StringArray& roleArgs, bool withStdin)
        : output (sandbox.root().getNonexistentChildFile ("child", ".out"))
    {
        Subprocess::Options o;
        o.arguments.add (kestro::test::currentTestBinary().getFullPathName());
        o.arguments.add ("--kestro-child=user-lock");
        o.arguments.addArray (roleArgs);
        o.stdinPipe = withStdin;
        o.outputFile = output;
        // EXPECT and not ASSERT, since gtest's fatal checks return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE (process.start (o).wasOk());
    }

    // Polls up to 500 times with 10 ms between, about 5 seconds. A child that ends without the
    // word, for example with code 3, gives false at once instead of using up the time.
    bool waitForHeld()
    {
        for (int i = 0; i < 500; ++i)
        {
            if (process.readOutput().contains ("held"))
                return true;

            if (! process.isRunning())
                return false;

            juce::Thread::sleep (10);
        }

        return false;
    }
};

/** Exit code of a child that tries to take the lock. */
int tryInChild (const kestro::test::Sandbox& sandbox, const juce::String& name, int timeoutMs)
{
    Child child (sandbox, { name, "try", juce::String (timeoutMs) }, false);
    // The lock may be waited for up to timeoutMs; the 10 seconds on top are for starting and
    // ending the child.
    EXPECT_TRUE (child.process.waitForExit (timeoutMs + 10000));
    return child.process.getExitCode();
}
} // namespace

TEST (UserLock, ExcludesOtherProcessesForTheWholeTimeOut)
{
    kestro::test::Sandbox sandbox;
    Child holder (sandbox, { "TestLock", "hold" }, true);
    ASSERT_TRUE (holder.waitForHeld());

    UserLock lock ("TestLock");
    EXPECT_FALSE (lock.enter (0));

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (lock.enter (400));
    // The subtraction is unsigned, so it stays right when the counter wraps. The lower bound lies
    // 10 ms under the 400 asked for, to allow for coarse timing.
    const auto waited = juce::Time::getMillisecondCounter() - started;
    EXPECT_GE (waited, 390u);
    EXPECT_LT (waited, 2000u);

    // End of input makes the holder return, and its lock goes with it. The object refused twice
    // above must then get the lock.
    holder.process.closeStdin();
    ASSERT_TRUE (holder.process.waitForExit (5000));
    EXPECT_TRUE (lock.enter (2000));
    lock.exit();

    const auto file = UserLock::lockFileFor ("TestLock");
    EXPECT_EQ (kestro::platform::FileInfo::of (file).mode & 0777, 0600);
    EXPECT_EQ (kestro::platform::FileInfo::of (file.getParentDirectory()).mode & 0777, 0700);
}

TEST (UserLock, AHolderKilledWithSigkillReleasesIt)
{
    kestro::test::Sandbox sandbox;
    Child holder (sandbox, { "TestLock", "hold" }, true);
    ASSERT_TRUE (holder.waitForHeld());

    UserLock lock ("TestLock");
    EXPECT_FALSE (lock.enter (0));

    // SIGKILL cannot be caught, so none of the holder's destructors run: the lock has to come free
    // through the end of the process alone.
    holder.process.signalGroup (9);
    ASSERT_TRUE (holder.process.waitForExit (5000));
    EXPECT_TRUE (lock.enter (2000));
}

TEST (UserLock, NestedUseOnOneThreadKeepsTheLockUntilTheLastExit)
{
    kestro::test::Sandbox sandbox;
    UserLock outer ("TestLock"), inner ("TestLock");

    ASSERT_TRUE (outer.enter (0));
    ASSERT_TRUE (inner.enter (0)); // same thread: re-entered, not refused
    inner.exit();
    EXPECT_EQ (tryInChild (sandbox, "TestLock", 0), 1); // still held after the inner exit

    // another thread of this process waits like another process would
    bool otherThreadGotIt = true;
    // The thread is joined in the same statement, so the flag is read only after it was written.
    // It starts as true, so only a real refusal passes.
    std::thread ([&]
                 { UserLock l ("TestLock"); otherThreadGotIt = l.enter (100); })
        .join();
    EXPECT_FALSE (otherThreadGotIt);

    outer.exit();
    EXPECT_EQ (tryInChild (sandbox, "TestLock", 0), 0);
}

TEST (UserLock, DestroyingAnObjectGivesUpItsEntries)
{
    kestro::test::Sandbox sandbox;
    {
        // Two entries and no exit: the destructor has to give up both, as one left over would make
        // the child below return 1.
        UserLock lock ("TestLock");
        ASSERT_TRUE (lock.enter (0));
        ASSERT_TRUE (lock.enter (0));
    }
    EXPECT_EQ (tryInChild (sandbox, "TestLock", 0), 0);
}
