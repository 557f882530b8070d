/*
 * Checks the sandbox clean-up and the drop to another user by starting this same binary again in
 * child roles, which are registered under a name during static initialisation. One role prints its
 * effective uid as JSON and tries to write a file; the other makes a sandbox, reports it on one
 * line and does not return. The first test reads that line, kills the child and looks at what is
 * left on disk and under /proc. The second runs roles as uid 65534 and judges them by their JSON
 * and exit codes.
 */
#include "platform/FileInfo.h"
#include "platform/Identity.h"
#include "support/Peer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>

namespace
{
// Writes its uid and, if it can, the given file: shows who the child really is.
const bool registered = kestro::test::registerChildRole ("whoami-write", [] (const juce::StringArray& args)
                                                         {
        std::printf ("{\"uid\": %d}\n", kestro::platform::Identity::effectiveUserId());
        std::fflush (stdout);
        // The write's outcome travels in the exit code. The uid is printed and flushed before the
        // attempt, so a refused write still tells who made it.
        return juce::File (args[0]).replaceWithText ("written") ? 0 : 1; });

// Makes a sandbox with a file and a link to the folder given, leaves a process running in it
// unless told "alone", says both and waits to be killed, as a test killed at its time-out.
const bool leavesRunning = kestro::test::registerChildRole ("sandbox-left-running", [] (const juce::StringArray& args)
                                                            {
        kestro::test::Sandbox sandbox;
        sandbox.root().getChildFile ("state.txt").replaceWithText ("kept by the test");
        // The object is the link's target and the argument is where the link goes: elsewhere, in
        // the sandbox, points to the folder given.
        juce::File (args[0]).createSymbolicLink (sandbox.root().getChildFile ("elsewhere"), false);
        juce::String pid ("0");

        if (args[1] != "alone")
        {
            // The shell puts sleep in the background and prints its pid. With its output sent to
            // /dev/null, sleep keeps no copy of the pipe open, and pclose waits for the shell
            // alone, not for 300 seconds.
            auto* started = ::popen ("sleep 300 >/dev/null 2>&1 & echo $!", "r");
            char said[32] {};

            if (started == nullptr || std::fgets (said, sizeof (said), started) == nullptr)
                return 1;

            ::pclose (started);
            pid = juce::String (said).trim();
        }

        // The parent splits this line at spaces and wants exactly two words, so the path may not
        // hold a space. A pid of 0 means that no process was left.
        std::printf ("%s %s\n", sandbox.root().getFullPathName().toRawUTF8(), pid.toRawUTF8());
        // Stdout is a pipe here and buffered in blocks. Without the flush the parent would wait
        // for a line that stays in this process.
        std::fflush (stdout);

        // Not returning keeps the sandbox's destructor from running, so after the kill the folder
        // can only be removed by something outside this process.
        for (;;)
            juce::Thread::sleep (1000); });
} // namespace

TEST (TestKit, AKilledTestsSandboxIsRemovedAndWhatItLeftRunningStoppedAndNoted)
{
    struct Case
    {
        const char* name;
        bool leavesProcess;
    };

    const Case cases[] = {
        { "a process left running", true },
        { "nothing left running", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Outside the sandbox, linked from it: the removal leaves it as it is.
        const auto outside = juce::File::createTempFile ("kestro-outside");
        ASSERT_TRUE (outside.createDirectory());
        ASSERT_TRUE (outside.getChildFile ("own.txt").replaceWithText ("not the sandbox's"));

        juce::ChildProcess test;
        ASSERT_TRUE (test.start (juce::StringArray { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=sandbox-left-running", outside.getFullPathName(), c.leavesProcess ? "process" : "alone" }, juce::ChildProcess::wantStdOut));

        std::string said;
        char ch = 0;

        // Reads one byte at a time and stops at the newline, because the child lives on and its
        // output has no end to wait for. If the child ends early, the loop stops and the word
        // count below fails.
        while (said.find ('\n') == std::string::npos && test.readProcessOutput (&ch, 1) == 1)
            said += ch;

        const auto words = juce::StringArray::fromTokens (juce::String (said).trim(), " ", {});
        ASSERT_EQ (words.size(), 2) << said;
        const juce::File sandbox (words[0]);
        const auto pid = words[1].getIntValue();
        ASSERT_TRUE (sandbox.isDirectory());

        test.kill();
        test.waitForProcessToFinish (10000);

        // The guard gives a process a few seconds to end on its own, then stops it; a bound for a hang only.
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return ! sandbox.exists(); },
                                              kestro::test::hangMs));
        EXPECT_TRUE (outside.getChildFile ("own.txt").existsAsFile());

        // The note lies beside the sandbox, so it outlives the removal: for a folder kestro-sb-1
        // it is kestro-sb-1.left-running.txt.
        const auto note = sandbox.getSiblingFile (sandbox.getFileName() + ".left-running.txt");

        if (c.leavesProcess)
        {
            EXPECT_TRUE (note.loadFileAsString().contains ("sleep 300")) << note.loadFileAsString();
            // A process that has ended gives no command line, and a pid reused by another program
            // gives a different one. Arguments are separated by null bytes there, hence the search
            // for the first word only.
            EXPECT_FALSE (juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString().contains ("sleep")) << "still running";
        }
        else
        {
            EXPECT_FALSE (note.exists());
        }

        note.deleteFile();
        outside.deleteRecursively();

        // The path came from the child's output, so it is deleted recursively only with the
        // sandbox prefix and directly inside the base folder.
        if (sandbox.getFileName().startsWith ("kestro-sb-") && sandbox.getParentDirectory() == kestro::test::Sandbox::baseFolder())
            sandbox.deleteRecursively();
    }
}

TEST (TestKit, ChildRoleRunsAsUser65534AndIsRefusedPrivateFiles)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to drop to uid 65534";

    kestro::test::Sandbox sandbox;
    const auto privateFolder = sandbox.root().getChildFile ("private");
    ASSERT_TRUE (privateFolder.createDirectory());
    kestro::platform::FileInfo::setMode (privateFolder, 0700);

    const auto open = kestro::test::runRoleAsUser65534 ("whoami-write", { sandbox.root().getChildFile ("open.txt").getFullPathName() });
    EXPECT_EQ ((int) open.json["uid"], 65534);
    EXPECT_EQ (open.exitCode, 1) << "the sandbox root is 0755 and root's: not writable by 65534";

    // The folder is root's and 0700, so the listing fails. The same role then lists the sandbox
    // root with success, which shows that the mode caused the refusal and not the role or the
    // user.
    const auto refused = kestro::test::runAsUser65534 ({ "list", privateFolder.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_FALSE ((bool) refused.json["ok"]);

    const auto listed = kestro::test::runAsUser65534 ({ "list", sandbox.root().getFullPathName() });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
}
