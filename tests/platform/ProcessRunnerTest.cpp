#include "platform/ProcessRunner.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::platform::ProcessRunner;

namespace
{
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

    const Case cases[] {
        { "exit 0", "exit 0", 10000, ProcessRunner::WaitResult::exited, 0 },
        { "exit 7", "exit 7", 10000, ProcessRunner::WaitResult::exited, 7 },
        { "killed by a signal", "kill -9 $$", 10000, ProcessRunner::WaitResult::exited, 1 },
        { "no limit", "exit 3", 0xffffffffu, ProcessRunner::WaitResult::exited, 3 },
        { "too slow", "sleep 30", 200, ProcessRunner::WaitResult::timedOut, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessRunner runner;
        ASSERT_EQ (runner.start (script (sandbox.root(), "s.sh", c.body), { "s.sh" }), 0);
        EXPECT_EQ (runner.waitForExit (c.timeoutMs), c.expected);

        if (c.expected == ProcessRunner::WaitResult::timedOut)
            runner.terminateAndReap();

        EXPECT_EQ (runner.getExitCode(), c.exitCode);
    }

    ProcessRunner missing;
    EXPECT_NE (missing.start (sandbox.root().getChildFile ("nothing"), {}), 0);
}

TEST (ProcessRunner, stopsTheWholeGroup)
{
    kestro::test::Sandbox sandbox;
    const auto child = sandbox.root().getChildFile ("child.pid");

    // Leaves a child of its own that ignores SIGTERM, then waits. (The descriptors a program
    // gets are checked through the fake installers, which log them.)
    const juce::String body = "sh -c 'trap \"\" TERM; sleep 30' &\necho $! > '" + child.getFullPathName() + "'\nwait";

    ProcessRunner runner;
    ASSERT_EQ (runner.start (script (sandbox.root(), "tree.sh", body), { "/claimed/name" }), 0);

    for (int i = 0; i < 300 && child.loadFileAsString().trim().isEmpty(); ++i)
        juce::Thread::sleep (10);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    runner.requestTerminate();
    EXPECT_EQ (runner.waitForExit (10000), ProcessRunner::WaitResult::exited);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);

    const auto childPid = child.loadFileAsString().trim();
    for (int i = 0; i < 300 && juce::File ("/proc/" + childPid).exists(); ++i)
        juce::Thread::sleep (10);

    EXPECT_FALSE (juce::File ("/proc/" + childPid + "/cmdline").loadFileAsString().contains ("sleep")) << "the installer's own child outlived it";
}
