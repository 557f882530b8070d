/*
 * Keeps two real children side by side, one forked that never runs a program and one spawned as
 * /bin/sleep, and checks that ForkedChild tells them apart, ending only the first. Both are reaped
 * with waitpid at the end.
 */
#include "platform/ForkedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using kestro::platform::ForkedChild;

TEST (ForkedChild, AForkThatNeverStartedItsProgramIsToldFromOneThatDid)
{
    // Stands for a fork stuck before its exec: it does nothing that could take a lock.
    const pid_t stuck = ::fork();
    ASSERT_GE (stuck, 0);

    // The child must never leave this branch, or it would run the rest of the test too; pause()
    // returns after a handled signal, hence the loop.
    if (stuck == 0)
        for (;;)
            ::pause();

    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* sleepArgs[] = { sleepPath, seconds, nullptr };
    pid_t started = 0;
    ASSERT_EQ (::posix_spawn (&started, sleepPath, nullptr, nullptr, sleepArgs, environ), 0);

    // Spawned after the fork, so it is the newest.
    EXPECT_EQ (ForkedChild::newestOfThisThread(), started);
    EXPECT_TRUE (ForkedChild::isStillThisProgram (stuck));
    EXPECT_FALSE (ForkedChild::isStillThisProgram (started)) << "it runs a program of its own";
    EXPECT_FALSE (ForkedChild::isStillThisProgram (1)) << "not this process's child";
    EXPECT_FALSE (ForkedChild::isStillThisProgram (::getpid()));

    EXPECT_FALSE (ForkedChild::endIfItNeverStartedItsProgram (started));
    EXPECT_FALSE (ForkedChild::endIfItNeverStartedItsProgram (0));
    EXPECT_TRUE (ForkedChild::endIfItNeverStartedItsProgram (stuck));

    int status = 0;
    ASSERT_EQ (::waitpid (stuck, &status, 0), stuck);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);

    ::kill (started, SIGKILL);
    ASSERT_EQ (::waitpid (started, &status, 0), started);
}
