/*
 * Runs small shell scripts through the runner and checks how their end is reported and that
 * nothing of their process group is left running. Two tests go through a plain launch and one with
 * endsWithCaller set, and expect the same results from both. The last test covers what the guarded
 * launch adds: the group ends with the thread that started it. Scripts that leave a child behind
 * have it write its pid to a file, and /proc then tells what became of it.
 */
#include "platform/ProcessRunner.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using kestro::platform::ProcessRunner;

namespace
{
// Writes body as an executable shell script. The same name again replaces the earlier script,
// which the loop over the cases relies on.
juce::File script (const juce::File& folder, const juce::String& name, const juce::String& body)
{
    const auto f = folder.getChildFile (name);
    f.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    f.setExecutePermission (true);
    return f;
}
} // namespace

TEST (ProcessRunner, reportsHowTheProgramEnded)
{
    kestro::test::Sandbox sandbox;
    const auto out = sandbox.root().getChildFile ("out.txt");

    struct Case
    {
        const char* name;
        juce::String body;
        juce::uint32 timeoutMs;
        ProcessRunner::WaitResult expected;
        int exitCode;
    };

    // A program ended by a signal gives exit code 1, not a number made from the signal, and so
    // does one stopped after its time ran out. The largest 32-bit value serves as no limit.
    const Case cases[] {
        { "exit 0", "exit 0", 10000, ProcessRunner::WaitResult::exited, 0 },
        { "exit 7", "exit 7", 10000, ProcessRunner::WaitResult::exited, 7 },
        { "killed by a signal", "kill -9 $$", 10000, ProcessRunner::WaitResult::exited, 1 },
        { "no limit", "exit 3", 0xffffffffu, ProcessRunner::WaitResult::exited, 3 },
        { "too slow", "sleep 30", 200, ProcessRunner::WaitResult::timedOut, 1 },
    };

    for (const bool guarded : { false, true })
    {
        ProcessRunner::Launch launch;
        launch.endsWithCaller = guarded;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (guarded ? ", guarded" : ""));
            ProcessRunner runner;
            ASSERT_EQ (runner.start (script (sandbox.root(), "s.sh", c.body), { "s.sh" }, launch), 0);
            EXPECT_EQ (runner.waitForExit (c.timeoutMs), c.expected);

            if (c.expected == ProcessRunner::WaitResult::timedOut)
                runner.terminateAndReap();

            EXPECT_EQ (runner.getExitCode(), c.exitCode);
        }

        ProcessRunner missing;
        // A program that can't be started is reported by start itself, as an errno value, in the
        // guarded launch too.
        EXPECT_EQ (missing.start (sandbox.root().getChildFile ("nothing"), {}, launch), ENOENT);
        EXPECT_FALSE (missing.hasExited());
    }
}

namespace
{
/** A program that leaves a child of its own that ignores SIGTERM, then waits; the child writes
    its pid to the file once it ignores SIGTERM. (The descriptors a program gets are checked
    through the fake installers, which log them.) */
juce::File treeScript (const juce::File& folder, const juce::File& childPidFile)
{
    // The file's path is the inner shell's $0. exec keeps the pid that was just written, so it
    // later belongs to sleep, and an ignored signal stays ignored across exec, so sleep ignores
    // SIGTERM as well.
    return script (folder, "tree.sh", "sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 30' '" + childPidFile.getFullPathName() + "' &\nwait");
}

juce::String waitForPid (const juce::File& file)
{
    // Waits up to 3000 x 10 ms = 30 s; the result is empty if no pid was written by then.
    for (int i = 0; i < 3000 && file.loadFileAsString().trim().isEmpty(); ++i)
        juce::Thread::sleep (10);

    return file.loadFileAsString().trim();
}

bool sleeps (const juce::String& pid)
{
    // An ended process stays in /proc until it is reaped, so its entry gets up to 3 s to go. A
    // zombie has an empty command line and doesn't count as sleeping.
    for (int i = 0; i < 300 && juce::File ("/proc/" + pid).exists(); ++i)
        juce::Thread::sleep (10);

    return juce::File ("/proc/" + pid + "/cmdline").loadFileAsString().contains ("sleep");
}
} // namespace

TEST (ProcessRunner, stopsTheWholeGroup)
{
    kestro::test::Sandbox sandbox;

    for (const bool guarded : { false, true })
    {
        SCOPED_TRACE (guarded ? "guarded" : "plain");
        const auto child = sandbox.root().getChildFile (guarded ? "guarded.pid" : "child.pid");
        ProcessRunner::Launch launch;
        launch.endsWithCaller = guarded;

        ProcessRunner runner;
        ASSERT_EQ (runner.start (treeScript (sandbox.root(), child), { "/claimed/name" }, launch), 0);
        const auto childPid = waitForPid (child);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        runner.requestTerminate();
        EXPECT_EQ (runner.waitForExit (10000), ProcessRunner::WaitResult::exited);
        // Far below the child's 30 s of sleep, so the group can't have ended just because the
        // child was done.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        EXPECT_FALSE (sleeps (childPid)) << "the installer's own child outlived it";
    }
}

TEST (ProcessRunner, aGuardedGroupEndsWithTheThreadThatStartedIt)
{
    // The thread that starts it going stands for a service that is killed.
    kestro::test::Sandbox sandbox;
    const auto child = sandbox.root().getChildFile ("child.pid");
    ProcessRunner::Launch launch;
    launch.endsWithCaller = true;
    ProcessRunner runner;
    int started = -1;
    juce::String childPid;

    std::thread ([&]
                 {
                     started = runner.start (treeScript (sandbox.root(), child), { "tree.sh" }, launch);
                     childPid = waitForPid (child); })
        .join();

    ASSERT_EQ (started, 0);
    ASSERT_TRUE (childPid.isNotEmpty());
    // The wait allows 10 s and the scripts would run for 30, so an exit in time comes from the
    // guard.
    EXPECT_EQ (runner.waitForExit (10000), ProcessRunner::WaitResult::exited);
    EXPECT_FALSE (sleeps (childPid)) << "a program outlived the thread that started it";
}
