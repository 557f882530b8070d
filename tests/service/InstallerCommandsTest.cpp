// Installers run by the real service over its socket: staging, argv, exit codes, time-outs
// and cancels.

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/LocalSocket.h"
#include "service/StagedCollections.h"
#include "service/StagedInstaller.h"
#include "shared/PipeProtocol.h"
#include "support/CorvaneConsole.h"
#include "support/FakeInstallerTrailer.h"
#include "support/FolderSwapper.h"
#include "support/Peer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/SandboxProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using backend::installer::WindowsPrivilegedInstallerService;
using kestro::test::CorvaneConsole;

namespace
{
// Malformed text isn't reported here: juce::JSON::parse gives back a void var, so a typo in a
// test's JSON only shows later, through what the fake installer does.
juce::var behaviour (const juce::String& json) { return juce::JSON::parse (json); }

bool processExists (int pid)
{
    // A reaped process has no /proc entry; a zombie would still show "Z".
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The state letter is looked for after the last ")" because the process name stands in
    // parentheses before it and may itself hold spaces or parentheses. "4242 (Setup Zed.exe) Z 1"
    // leaves "Z 1", which counts as gone; "S 1" counts as alive. A missing file loads as empty
    // text and counts as gone too.
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

// Members are destroyed in reverse order, so the client goes first, then the console with the
// service, and the sandbox they work in last. Keep the sandbox on top: downloads is also worked
// out from it during construction.
struct InstallerFixture : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;
    juce::File downloads = sandbox.root().getChildFile ("home/Downloads");
    std::unique_ptr<WindowsPrivilegedInstallerService> client;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests may use client
        // without checking it for null.
        const auto started = console.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
        client = std::make_unique<WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile());
    }

    juce::File installer (const juce::String& name, const juce::String& json, bool executable = true)
    {
        const auto file = downloads.getChildFile (name);
        // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and can't be
        // used in a function that returns a file. A failure is recorded and the test goes on.
        EXPECT_TRUE (kestro::test::makeFakeInstaller (file, behaviour (json), executable));
        return file;
    }

    /** What the installers of these tests may take to run once staged; only a hang takes this long. */
    static constexpr int installerTimeoutMs = 120000;

    /** Only a hang takes this long (staging a large installer under a sanitizer on a busy
        machine takes seconds); ctest ends a test at a minute. */
    static constexpr int hangMs = 45000;

    /** Waits until the fake installers have logged n runs; false once the call that was to
        start the run has ended without it, or after a hang. */
    static bool waitForRuns (int n, const std::future<juce::Result>& call)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + hangMs;

        // The log is polled because the call itself tells nothing until the installer has ended.
        // The wait on the future doubles as the 10 ms pause between two looks.
        while (kestro::test::readInstallerLog().size() < n)
        {
            // The log is read once more after the call has ended: a quick run may have written its
            // line between the loop's check and this one, and must still count.
            if (call.wait_for (std::chrono::milliseconds (10)) == std::future_status::ready)
                return kestro::test::readInstallerLog().size() >= n;

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;
        }

        return true;
    }

    /** The processes of the sandbox other than the service: the installers it runs. */
    juce::String installersRunning() const
    {
        // Looks at the processes themselves and not at the log, so it also finds an installer that
        // was started but hasn't logged yet. The service belongs to the sandbox as well and is
        // taken out by its pid.
        auto processes = kestro::test::SandboxProcesses::find (sandbox.root().getFullPathName().toStdString());
        processes.erase (std::remove_if (processes.begin(), processes.end(), [this] (const auto& p)
                                         { return p.pid == console.getPid(); }),
                         processes.end());
        return kestro::test::SandboxProcesses::describe (processes);
    }

    /** True when the last logged run is gone: these installers sleep far longer than a test runs. */
    static bool lastRunWasStopped() { return ! processExists (kestro::test::readInstallerLog().getLast()["pid"]); }

    // Sends a request written by hand, so that a test can leave out fields or give them another
    // type than the client would. Gives back the first byte of the reply header as decimal text;
    // "0" is what a successful run answers. The text after the header isn't read.
    juce::String sendRaw (const juce::String& json)
    {
        auto connection = kestro::platform::LocalSocket::connectTo (CorvaneConsole::socketFile(), 1000).socket;
        // Bytes 4 and 5 carry the length of the JSON in bytes, low byte first: 300 bytes become 44
        // and 1. The length is counted in UTF-8 bytes, not characters, and must match the record
        // sent next. Two bytes hold at most 65535.
        const juce::uint8 header[16] = { 1, 0, 0, 0, (juce::uint8) json.getNumBytesAsUTF8(), (juce::uint8) (json.getNumBytesAsUTF8() >> 8), 0, 0, 9 };
        connection->sendRecord (header, 16);
        connection->sendRecord (json.toRawUTF8(), json.getNumBytesAsUTF8());
        juce::uint8 reply[16];
        connection->receiveRecord (reply, 16);
        return juce::String (reply[0]);
    }
};
} // namespace

TEST_F (InstallerFixture, runsTheStagedCopyWithTheSplitCommandLine)
{
    // Made without execute permission, as a download would be; the run has to succeed all the
    // same.
    const auto exe = installer ("Setup Zed.exe", "{\"role\": \"instrument\", \"pluginName\": \"Zed\"}", false);
    // Space, dollar sign and backticks would be split or expanded if a shell ever saw the command
    // line. They have to reach the installer unchanged.
    const auto documents = sandbox.root().getChildFile ("documents/my $docs `x`");
    const auto commandLine = "/VERYSILENT /SUPPRESSMSGBOXES /COMPONENTS=\"app,vst3_64\" /UserDocuments=\"" + documents.getFullPathName() + "\"";

    juce::String error;
    // The blanks around the path are deliberate: the run succeeds only if they are trimmed, and
    // argv[0] below is expected without them.
    const auto result = client->executeInstaller ("  " + exe.getFullPathName() + " ", commandLine, installerTimeoutMs, &error);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto log = kestro::test::readInstallerLog();
    ASSERT_EQ (log.size(), 1);
    const auto& run = log[0];

    // Quotes group but don't survive: /COMPONENTS="app,vst3_64" arrives as the single argument
    // /COMPONENTS=app,vst3_64, and the documents path stays in one piece despite its space.
    // argv[0] is the path the caller gave, although the program that runs is the staged copy
    // checked below.
    const juce::StringArray expectedArgv { exe.getFullPathName(), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/COMPONENTS=app,vst3_64", "/UserDocuments=" + documents.getFullPathName() };
    juce::StringArray argv;
    for (auto& a : *run["argv"].getArray())
        argv.add (a.toString());

    EXPECT_EQ (argv, expectedArgv);
    EXPECT_TRUE (run["exe"].toString().startsWith (sandbox.root().getChildFile ("runtime/staging").getFullPathName() + "/")) << run["exe"].toString();
    EXPECT_TRUE (run["exe"].toString().endsWith ("/Setup Zed.exe"));
    // Only the three standard streams may be open in the installer. Any further number would be a
    // descriptor inherited from the service, such as its socket or log.
    EXPECT_EQ (juce::JSON::toString (run["fds"], true), "[0, 1, 2]");

    // What the installer did, and nothing left in staging.
    EXPECT_TRUE (sandbox.root().getChildFile ("vst3/Zed.vst3/Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_TRUE (sandbox.root().getChildFile ("programFiles/Kestro/Zed/unins000.exe").existsAsFile());
    EXPECT_TRUE (documents.getChildFile ("Kestro/Zed/User Patches").isDirectory());
    // Folders are searched for as well as files, so a run's own folder left behind empty would
    // fail this too.
    EXPECT_TRUE (sandbox.root().getChildFile ("runtime/staging").findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    EXPECT_TRUE (CorvaneConsole::logText().contains ("SHA-256"));

    // The uninstaller it left in program files runs from there as well.
    EXPECT_TRUE (client->executeInstaller (sandbox.root().getChildFile ("programFiles/Kestro/Zed/unins000.exe").getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr).wasOk());
    // The plug-in installed above is gone, which shows that the uninstaller did its work and
    // didn't merely end with code 0.
    EXPECT_FALSE (sandbox.root().getChildFile ("vst3/Zed.vst3").exists());
}

TEST_F (InstallerFixture, answersEveryWayAnInstallerCanEnd)
{
    struct Case
    {
        juce::String name;
        juce::String exePath;
        juce::String commandLine;
        juce::String expected; // empty: success
    };

    // strict.exe has the same behaviour as ok.exe; only its empty command line makes it end with
    // 2, so that row shows that the fake installer insists on its switch. A crash comes back as
    // plain code 1.
    const Case cases[] {
        { "exit 0", installer ("ok.exe", "{}").getFullPathName(), "/VERYSILENT", {} },
        { "exit 2", installer ("two.exe", "{\"exitCode\": 2}").getFullPathName(), "/VERYSILENT", "Installer exited with error code: 2" },
        { "switch missing", installer ("strict.exe", "{}").getFullPathName(), "", "Installer exited with error code: 2" },
        { "crash", installer ("crash.exe", "{\"crash\": \"segv\"}").getFullPathName(), "/VERYSILENT", "Installer exited with error code: 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A marker that is no real message: after a success it must still be there, since the
        // client may write to the error only when a run fails.
        juce::String error = "unchanged";
        const auto result = client->executeInstaller (c.exePath, c.commandLine, installerTimeoutMs, &error);
        // A successful juce::Result has an empty message, so this one comparison covers both
        // outcomes.
        EXPECT_EQ (result.getErrorMessage(), c.expected);
        EXPECT_EQ (error, c.expected.isEmpty() ? juce::String ("unchanged") : c.expected);
    }
}

TEST_F (InstallerFixture, refusesWhatItMayNotRun)
{
    // A folder with the name of an installer, so that the ending alone can't get it accepted.
    const auto folder = downloads.getChildFile ("a folder.exe");
    folder.createDirectory();
    // Program files as such are allowed, as the uninstaller run from programFiles/Kestro/Zed in
    // the first test shows. Only the folder of the service itself is refused, even for a working
    // installer.
    const auto own = sandbox.root().getChildFile ("programFiles/Kestro/Kestro Installer/own.exe");
    kestro::test::makeFakeInstaller (own, behaviour ("{}"));
    const auto linked = downloads.getChildFile ("linked.exe");
    // The link leads to an installer in the same allowed folder. The refusal below is therefore
    // due to the link and not to where it points.
    installer ("real.exe", "{}").createSymbolicLink (linked, true);
    const auto missing = downloads.getChildFile ("gone.exe");

    struct Case
    {
        juce::String name, exePath, expected;
    };

    // The order of the checks shows in the texts: a relative path is turned down as a parameter
    // before anyone looks for the file, while /bin/true exists and fails on its place.
    const Case cases[] {
        { "a folder", folder.getFullPathName(), "Installer file not found: " + folder.getFullPathName() },
        { "missing", missing.getFullPathName(), "Installer file not found: " + missing.getFullPathName() },
        { "outside every area", "/bin/true", "Access denied: path not allowed: /bin/true" },
        { "the service's own folder", own.getFullPathName(), "Access denied: path not allowed: " + own.getFullPathName() },
        { "through a link", linked.getFullPathName(), "Access denied: path not allowed: " + linked.getFullPathName() },
        { "relative", "Downloads/ok.exe", "Invalid parameters" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        EXPECT_EQ (client->executeInstaller (c.exePath, "/VERYSILENT", installerTimeoutMs, &error).getErrorMessage(), c.expected);
        EXPECT_EQ (error, c.expected);
    }

    // The linked and the service's own installer would have logged a line had they run, so an
    // empty log proves that the refusals came before any start.
    EXPECT_TRUE (kestro::test::readInstallerLog().isEmpty());
}

TEST_F (InstallerFixture, readsTheTimeoutLikeTheCLibrary)
{
    // No "timeoutMs" means the long default; "-1" as text means no limit.
    const auto quick = installer ("quick.exe", "{}").getFullPathName();
    // Sent raw so that the field can be absent here and a string in the next line. The installer
    // ends at once, so this shows that both forms are accepted and don't cut the run short, not
    // how long the limits are.
    EXPECT_EQ (sendRaw ("{\"exePath\": \"" + quick + "\", \"commandLine\": \"/VERYSILENT\"}"), "0");
    EXPECT_EQ (sendRaw ("{\"exePath\": \"" + quick + "\", \"commandLine\": \"/VERYSILENT\", \"timeoutMs\": \"-1\"}"), "0");
    EXPECT_EQ (kestro::test::readInstallerLog().size(), 2);
}

TEST_F (InstallerFixture, aTimedOutInstallerIsStoppedAndGone)
{
    // Sleeps ten minutes and ignores SIGTERM, so neither waiting nor a polite request ends it
    // within the test.
    const auto slow = installer ("slow.exe", "{\"sleepMs\": 600000, \"ignoreTerm\": true}");
    const auto start = juce::Time::getMillisecondCounterHiRes();

    EXPECT_EQ (client->executeInstaller (slow.getFullPathName(), "/VERYSILENT", 3000, nullptr).getErrorMessage(), "Installer timed out");
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 3000.0); // its time counts from its start, after staging

    // Killed after it refused SIGTERM, however long staging took. On a busy machine its time may
    // run out before it got as far as its log line; then none of its processes may be left.
    const auto runs = kestro::test::readInstallerLog().size();
    // The log may hold no run, but never two: a timed-out installer isn't started again.
    EXPECT_LE (runs, 1);

    if (runs == 1)
    {
        EXPECT_TRUE (lastRunWasStopped());
    }

    // Covers the case of no log line, where there is no pid to look up, and any process the
    // installer left besides the logged one.
    EXPECT_EQ (installersRunning(), "");
}

TEST_F (InstallerFixture, cancelStopsTheRunAndTheRestOfTheTransaction)
{
    const auto slow = installer ("slow.exe", "{\"sleepMs\": 600000}");
    const auto next = installer ("next.exe", "{}");

    // Both ways to cancel have to act alike: the id of the request, and 0 for whatever is running.
    for (bool byId : { false, true })
    {
        SCOPED_TRACE (byId ? "by id" : "all");
        // Needed in the second round above all: the flag raised by the first cancel would
        // otherwise stop the slow installer before it starts.
        ASSERT_TRUE (client->beginNewTransaction().wasOk());
        const auto runsBefore = kestro::test::readInstallerLog().size();
        // Read before the call goes out on the other thread; afterwards the next id would no
        // longer be that of the slow run.
        const auto requestId = client->peekNextRequestId();

        // executeInstaller blocks until the run has ended, so it needs a thread of its own while
        // this one cancels it.
        auto running = std::async (std::launch::async, [&]
                                   { return client->executeInstaller (slow.getFullPathName(), "/VERYSILENT", 60000, nullptr); });
        // Without this wait the cancel could arrive before the start. The message would be the
        // same, but no running process would have been stopped.
        ASSERT_TRUE (waitForRuns (runsBefore + 1, running));

        EXPECT_TRUE (client->terminateInstaller (byId ? requestId : 0).wasOk());
        EXPECT_EQ (running.get().getErrorMessage(), "Installer cancelled");
        EXPECT_TRUE (lastRunWasStopped());

        // The flag stays up: the next installer of this transaction does not start.
        EXPECT_EQ (client->executeInstaller (next.getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr).getErrorMessage(), "Installer cancelled");
        EXPECT_EQ (kestro::test::readInstallerLog().size(), runsBefore + 1);
    }

    // A new transaction lowers the flag again, and the installer that was just refused now runs.
    ASSERT_TRUE (client->beginNewTransaction().wasOk());
    EXPECT_TRUE (client->executeInstaller (next.getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr).wasOk());
}

TEST_F (InstallerFixture, aCancelForAnIdThatIsNotRunningStillRaisesTheFlag)
{
    // Succeeds although no run has this id, and the flag it raises holds for the installer asked
    // for next.
    EXPECT_TRUE (client->terminateInstaller (12345).wasOk());
    EXPECT_EQ (client->executeInstaller (installer ("ok.exe", "{}").getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr).getErrorMessage(), "Installer cancelled");
    EXPECT_TRUE (kestro::test::readInstallerLog().isEmpty());
}

// Doesn't use the fixture, whose SetUp starts the service without the extra environment variable
// needed here. The sandbox still has to be declared before the console.
TEST (InstallerStaging, anInstallerRunsWithTheFilesBesideItAndAFixedEnvironment)
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;
    juce::StringPairArray environment;
    environment.set ("KESTRO_CALLERS_OWN", "leaked");
    const auto started = console.start (environment);
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();

    // A script that needs its payload beside it, read both through its own path and from
    // its working folder, and that reports the environment it got.
    const auto folder = sandbox.root().getChildFile ("home/Downloads/Zed Setup");
    folder.createDirectory();
    folder.getChildFile ("payload.txt").replaceWithText ("payload");
    // Each read has its own exit code, so the error tells which one failed: 3 for the path of the
    // script, 4 for the working folder. The last argument forces plain line feeds; JUCE's default
    // of CR LF would spoil the interpreter's name in the first line.
    folder.getChildFile ("setup.sh").replaceWithText ("#!/bin/sh\n"
                                                      "cat \"$(dirname \"$0\")/payload.txt\" > \"$KESTRO_SANDBOX/beside.txt\" || exit 3\n"
                                                      "cat payload.txt > \"$KESTRO_SANDBOX/cwd.txt\" || exit 4\n"
                                                      "env > \"$KESTRO_SANDBOX/env.txt\"\n",
                                                      false,
                                                      false,
                                                      "\n");

    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    const auto result = client.executeInstaller (folder.getChildFile ("setup.sh").getFullPathName(), "", InstallerFixture::installerTimeoutMs, nullptr);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (sandbox.root().getChildFile ("beside.txt").loadFileAsString(), "payload");
    EXPECT_EQ (sandbox.root().getChildFile ("cwd.txt").loadFileAsString(), "payload");
    // The variable was given to the service, so finding it here would mean that the service handed
    // its own environment on.
    const auto seen = sandbox.root().getChildFile ("env.txt").loadFileAsString();
    EXPECT_FALSE (seen.contains ("KESTRO_CALLERS_OWN")) << seen;
    EXPECT_TRUE (seen.contains ("PATH=/usr/local/sbin:")) << seen;
    EXPECT_TRUE (sandbox.root().getChildFile ("runtime/staging").findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
}

TEST_F (InstallerFixture, installersGetAFixedMaskAndTheDefaultFileLimit)
{
    // Started by someone whose mask is 0: an installer must still not create files
    // everyone may write, nor inherit the raised limit of open files.
    ASSERT_TRUE (console.stopWithEnter());
    // The mask belongs to the whole process and is inherited by the service at its start. It is
    // put back right after that and before the ASSERT, so that a failed start can't leave the
    // following tests with a mask of 0.
    const auto previous = ::umask (0);
    const auto restarted = console.start();
    ::umask (previous);
    ASSERT_TRUE (restarted.wasOk()) << restarted.getErrorMessage();

    const auto report = sandbox.root().getChildFile ("home/report.txt");
    const auto script = downloads.getChildFile ("setup.sh");
    ASSERT_TRUE (downloads.createDirectory());
    // The first command creates the report and the second appends to it, which fixes the order of
    // the two lines: mask, then limit.
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\numask >'" + report.getFullPathName() + "'\nulimit -n >>'" + report.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    const auto result = client->executeInstaller (script.getFullPathName(), "", installerTimeoutMs, nullptr);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // The report "0022", line feed, "1024" becomes "0022 1024" here. 0022 takes the write
    // permission from group and others.
    EXPECT_EQ (report.loadFileAsString().trim().replace ("\n", " "), "0022 1024");
}

TEST_F (InstallerFixture, aSandboxSwappedForALinkDuringRunsStagesNothingWhereTheLinkLeads)
{
    // The sandbox's owner swaps the whole sandbox for a link to a folder elsewhere, again and
    // again, while installers are staged and run.
    const auto script = downloads.getChildFile ("setup.sh");
    ASSERT_TRUE (downloads.createDirectory());
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    // Lies outside the sandbox and is empty at first, so whatever turns up in it must have been
    // written through the link.
    const auto victim = juce::File ("/tmp").getChildFile ("kestro-victim-" + juce::Uuid().toString());
    const juce::ScopeGuard removeVictim { [&]
                                          { victim.deleteRecursively(); } };
    ASSERT_TRUE (victim.createDirectory());
    int ran = 0;
    {
        // Lives in an inner block so that the swapping has ended before the victim folder is
        // deleted by the guard outside.
        const kestro::test::FolderSwapper swapper (sandbox.root(), victim);

        for (int i = 0; i < 300; ++i)
        {
            // Single runs may fail, since the path can lead into the empty victim at that moment.
            // Only the successes are counted.
            if (client->executeInstaller (script.getFullPathName(), "", installerTimeoutMs, nullptr).wasOk())
                ++ran;

            // Looked at after each run, so that a file staged there is noticed close to the run
            // that caused it and not after all 300.
            ASSERT_TRUE (victim.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty()) << "after " << i << " runs";
        }

        // This and the count below keep the test from passing for nothing: the folder must have
        // been swapped at least once, and at least one installer must have run.
        EXPECT_TRUE (swapper.hasSwapped());
    }

    EXPECT_GT (ran, 0);
}

TEST_F (InstallerFixture, aNamedRunIsToldAboutToItsOwnCallerWhileAndAfterItRuns)
{
    using State = WindowsPrivilegedInstallerService::InstallerRun::State;
    // Held until it has been asked about, then it fails.
    const auto release = sandbox.root().getChildFile ("release-slow");
    // JSON::toString puts the path in quotes and escapes it, so that it fits into the JSON
    // whatever characters it has.
    const auto slow = installer ("slow.exe", "{\"holdUntil\": " + juce::JSON::toString (release.getFullPathName()) + ", \"exitCode\": 2}");

    auto running = std::async (std::launch::async, [&]
                               { return client->executeInstaller (slow.getFullPathName(), "/VERYSILENT", 60000, nullptr, "job-1.1"); });
    // Declared after running and so destroyed before it. If an ASSERT ends the test early, the
    // file is created first; the future's destructor, which waits for the call, then finds an
    // installer that can end.
    const juce::ScopeGuard releaseAtTheLatest { [&]
                                                { release.create(); } };
    ASSERT_TRUE (waitForRuns (1, running));

    // Asked over another connection, as a program started again would.
    WindowsPrivilegedInstallerService asker (CorvaneConsole::socketFile());
    // While the file is missing the installer can't end, so "running" is certain here and doesn't
    // depend on timing.
    EXPECT_EQ (asker.queryInstallerRun ("job-1.1").state, State::running);
    ASSERT_TRUE (release.create());
    EXPECT_EQ (running.get().getErrorMessage(), "Installer exited with error code: 2");

    const auto ended = asker.queryInstallerRun ("job-1.1");
    // The outcome stays available after the run under its name, with the same text its caller got.
    EXPECT_EQ (ended.state, State::failed);
    EXPECT_EQ (ended.detail, "Installer exited with error code: 2");

    ASSERT_TRUE (client->executeInstaller (installer ("ok.exe", "{}").getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr, "job-2.1").wasOk());
    EXPECT_EQ (asker.queryInstallerRun ("job-2.1").state, State::completed);
    // A well-formed name under which nothing was started.
    EXPECT_EQ (asker.queryInstallerRun ("job-3.1").state, State::unknown);

    // A key that is no run name is refused before anything runs.
    for (const auto* key : { "../job", "a b", "" })
    {
        SCOPED_TRACE (key);
        EXPECT_EQ (asker.queryInstallerRun (key).state, State::unknown);
    }

    const auto runs = kestro::test::readInstallerLog().size();
    // One character over the limit, the shortest key that has to be refused for its length.
    const auto tooLong = juce::String::repeatedString ("k", backend::installer::PipeLimits::maxRunKeyChars + 1);
    // The release file exists by now, so if this installer were started by mistake it would end at
    // once with code 2 and give another message instead of hanging.
    EXPECT_EQ (client->executeInstaller (slow.getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr, tooLong).getErrorMessage(), "Invalid parameters");
    EXPECT_EQ (kestro::test::readInstallerLog().size(), runs);
}

namespace
{
/** A small file system of its own mounted on a folder, away again when this goes: what an
    installer too big for it would fill is that alone. */
struct SmallFileSystem
{
    // Needs the right to mount. A failure isn't thrown but left in mounted, which the user has to
    // check before relying on the size.
    SmallFileSystem (const juce::File& folder, const juce::String& size)
        : mountPoint (folder)
    {
        mounted = folder.createDirectory() && ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, ("size=" + size + ",mode=0700").toRawUTF8()) == 0;
    }

    ~SmallFileSystem()
    {
        // Unmounts only what was mounted here. MNT_DETACH takes the mount away from the folder
        // even if something still has a file open on it.
        if (mounted)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    juce::File mountPoint;
    bool mounted = false;
};

/** The service with its staging folder on a file system of 1 GiB. */
struct SmallStaging : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    juce::File staging = sandbox.root().getChildFile ("runtime/staging");
    // Filled in SetUp, since without root nothing may be mounted. Its place after the sandbox
    // means that the mount is gone before the sandbox is.
    std::unique_ptr<SmallFileSystem> stagingFileSystem;
    CorvaneConsole console; // ends before the file system goes
    std::unique_ptr<WindowsPrivilegedInstallerService> client;

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body isn't run, so the test shows as skipped
        // and not as failed.
        if (! kestro::test::isRoot())
            GTEST_SKIP() << "needs root to mount a file system for staging";

        stagingFileSystem = std::make_unique<SmallFileSystem> (staging, "1g");
        ASSERT_TRUE (stagingFileSystem->mounted) << "cannot mount a file system on " << staging.getFullPathName();
        // An ASSERT inside startService leaves only that function; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE (startService());
    }

    void startService()
    {
        const auto started = console.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
        client = std::make_unique<WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile());
    }

    /** A script installer alone in a folder of its own, made size bytes long by a hole after
        its last line; once it runs it leaves the file "installed-<folder>". */
    juce::File installer (const juce::String& folderName, juce::int64 size)
    {
        // A folder per installer, because what lies beside it is staged and counted with it.
        // Sharing one would add up the sizes of different cases.
        const auto file = sandbox.root().getChildFile ("home/Downloads/" + folderName + "/setup.sh");
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        // The "exit 0" matters: the shell stops there and never reads on into the zeros of the
        // hole.
        EXPECT_TRUE (file.replaceWithText ("#!/bin/sh\ntouch \"$KESTRO_SANDBOX/installed-" + folderName + "\"\nexit 0\n", false, false, "\n"));
        EXPECT_TRUE (file.setExecutePermission (true));
        // Lengthening a file this way leaves a hole that takes next to no disk space, which is
        // what makes an installer of a terabyte possible here.
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
        return file;
    }

    bool installed (const juce::String& folderName) const { return sandbox.root().getChildFile ("installed-" + folderName).exists(); }

    /** What is in staging for runs: every file but the records of staged collections. */
    juce::Array<juce::File> stagedFiles() const
    {
        // Searches all levels but looks for files only, so empty folders in staging don't count.
        auto files = staging.findChildFiles (juce::File::findFiles, true);
        files.removeIf ([this] (const juce::File& f)
                        { return f.isAChildOf (staging.getChildFile (backend::installer::StagedCollections::recordsFolderName)); });
        return files;
    }
};
} // namespace

TEST_F (SmallStaging, stagesOnlyWhatFitsItsBoundAndTheFreeSpace)
{
    constexpr juce::int64 mib = 1 << 20, gib = mib << 10;
    // The reply names the folder and not the script, since the bound is for everything in it.
    const auto boundText = [this] (const juce::String& folderName)
    {
        return "Failed to start installer process. More than " + juce::String (backend::installer::StagedInstaller::maxStagedBytes) + " bytes in "
               + sandbox.root().getChildFile ("home/Downloads/" + folderName).getFullPathName();
    };

    struct Case
    {
        juce::String folder;
        juce::int64 size, besideSize; // besideSize 0: nothing beside it
        juce::String expected; // empty: it installs; else the start of the reply
    };

    // Staging has 1024 MiB. 200 MiB fit; 1100 MiB, that is 1153433600 bytes, are within the bound
    // but more than is free. The 7 GiB script and the 10 GiB file beside it count together as 17
    // GiB. That is more than the free space too, yet the reply is about the bound, so the bound is
    // checked first. The last text stops before the free amount, which varies.
    const Case cases[] {
        { "ordinary", 200 * mib, 0, {} },
        { "terabyte", 1024 * gib, 0, boundText ("terabyte") },
        { "counted-with-beside", 7 * gib, 10 * gib, boundText ("counted-with-beside") },
        { "more-than-free", 1100 * mib, 0, "Failed to start installer process. Not enough free space to stage the installer: " + juce::String (1100 * mib) + " bytes needed, " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        const auto exe = installer (c.folder, c.size);

        if (const auto beside = exe.getSiblingFile ("data.bin"); c.besideSize > 0)
            ASSERT_TRUE (beside.create().wasOk() && ::truncate (beside.getFullPathName().toRawUTF8(), c.besideSize) == 0);

        const auto result = client->executeInstaller (exe.getFullPathName(), "", InstallerFixture::installerTimeoutMs, nullptr);

        if (c.expected.isEmpty())
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        else
            EXPECT_TRUE (result.getErrorMessage().startsWith (c.expected)) << result.getErrorMessage();

        // The script's own mark must agree with the reply: there after a success, missing after a
        // refusal.
        EXPECT_EQ (installed (c.folder), c.expected.isEmpty());
        EXPECT_TRUE (stagedFiles().isEmpty());
    }
}

TEST_F (SmallStaging, aCopyEndsWithItsRequest)
{
    // 419430400 bytes: they fit into staging, but take long enough to copy for the test to step in
    // meanwhile.
    constexpr juce::int64 size = 400 << 20;

    struct Case
    {
        juce::String folder;
        // Takes the pointer itself by reference, so that a case can close the connection by
        // resetting it.
        std::function<void (std::unique_ptr<kestro::platform::LocalSocket>&, const juce::File&)> act; // while the copy goes
        juce::String reply; // what the asker is told, when it still asks
    };

    // Only the growing installer leaves someone to answer. In the other two cases the asker or the
    // service is gone, so their reply is empty and the log is checked instead.
    const Case cases[] {
        { "asker-hangs-up", [] (auto& connection, const juce::File&)
          { connection.reset(); },
          {} },
        { "installer-grows", [] (auto&, const juce::File& exe)
          { ASSERT_EQ (::truncate (exe.getFullPathName().toRawUTF8(), (juce::int64) 1 << 40), 0); },
          "3 Failed to start installer process. File changed while it was being copied: " },
        { "service-stops", [this] (auto&, const juce::File&)
          { ASSERT_TRUE (console.stopWithEnter()); },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);

        // A case that stops the service may be followed by others; they get a fresh one here.
        if (! console.isRunning())
            ASSERT_NO_FATAL_FAILURE (startService());

        const auto exe = installer (c.folder, size);
        // Remembers where the log ends now, so that a "Staging stopped" from an earlier case can't
        // pass for this one's.
        const auto logBefore = CorvaneConsole::logText().length();
        const auto json = "{\"exePath\": " + juce::JSON::toString (exe.getFullPathName()) + ", \"commandLine\": \"\"}";
        auto connection = kestro::platform::LocalSocket::connectTo (CorvaneConsole::socketFile(), 1000).socket;
        ASSERT_NE (connection, nullptr);
        // The same header as in sendRaw, sent by hand because the client would block until the
        // reply and keep its connection out of the test's reach.
        const juce::uint8 header[16] = { 1, 0, 0, 0, (juce::uint8) json.getNumBytesAsUTF8(), (juce::uint8) (json.getNumBytesAsUTF8() >> 8), 0, 0, 9 };
        ASSERT_TRUE (connection->sendRecord (header, 16) && connection->sendRecord (json.toRawUTF8(), json.getNumBytesAsUTF8()));

        // The first file in staging shows that the copy is under way. Acting earlier could hit the
        // request before any copying and test something else.
        ASSERT_TRUE (kestro::test::pumpUntil ([this]
                                              { return ! stagedFiles().isEmpty(); },
                                              InstallerFixture::hangMs))
            << "the copy never began";
        c.act (connection, exe);

        if (c.reply.isNotEmpty())
        {
            juce::uint8 reply[16] {};
            ASSERT_EQ (connection->receiveRecord (reply, 16).size, 16u);
            char text[512] {};
            // Reads one byte less than the zeroed buffer holds, so the text ends with a zero
            // whatever its length.
            connection->receiveRecord (text, sizeof (text) - 1);
            // The first header byte and the text are compared as one: "3 Failed to start installer
            // process. ..." followed by the full path of the script.
            EXPECT_EQ (juce::String (reply[0]) + " " + juce::String::fromUTF8 (text), c.reply + exe.getFullPathName());
        }
        else
        {
            EXPECT_TRUE (kestro::test::pumpUntil ([logBefore]
                                                  { return CorvaneConsole::logText().substring (logBefore).contains ("Staging stopped: Stopped while copying setup.sh"); },
                                                  InstallerFixture::hangMs));
        }

        // Polled, since the partly written copy may go a moment after the reply or the log line.
        EXPECT_TRUE (kestro::test::pumpUntil ([this]
                                              { return stagedFiles().isEmpty(); },
                                              InstallerFixture::hangMs));
        // A copy that was broken off must not be run, not even the part already staged, whose
        // first lines would be a complete script.
        EXPECT_FALSE (installed (c.folder));
    }
}
