/*
 * Drives a LocalServiceManager in a sandbox, with a real service program copied there, through
 * creating, starting, querying, stopping and removing entries. The manager answers with numbers, 0
 * for success and otherwise an error code such as 1060 for an entry that doesn't exist. A service
 * reaches its new state some time after the call that asked for it, so the tests poll until the
 * state or number they want appears. Names started through startService are noted, and whatever
 * still runs under them is killed after the test. Further tests use the command-line tool, an
 * unprivileged child and the command-line splitter.
 */
#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/LocalServiceManager.h"
#include "platform/ProcessIdentity.h"
#include "support/Peer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/Subprocess.h"

#include "support/TestEntries.h"
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

using kestro::platform::ProcessIdentity;
using kestro::platform::ServiceManager;
using State = ServiceManager::State;

namespace
{
using ProgramRun = kestro::test::Subprocess::Run;

ProgramRun runProgram (const juce::StringArray& arguments, int timeoutMs = 20000)
{
    return kestro::test::Subprocess::run (arguments, timeoutMs);
}

void killProcess (int pid)
{
    // To kill, 0 means the caller's own process group and -1 nearly every process it may signal,
    // so neither may get through.
    if (pid > 0)
        runProgram ({ "/bin/kill", "-KILL", juce::String (pid) });
}

/** A sandbox with the test service copied into a root-owned program folder inside it. */
class ServiceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programFolder = sandbox.kind ("programFiles").getChildFile ("test-service");
        // The mode matters: start refuses a program that lies in a group-writable folder.
        ASSERT_TRUE (kestro::platform::createFolderTree (programFolder, 0755).wasOk());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-test-service").loadFileAsData (bytes));
        executable = programFolder.getChildFile ("kestro-test-service");
        ASSERT_TRUE (kestro::platform::replaceFileAtomically (executable, bytes, 0755).wasOk());
    }

    void TearDown() override
    {
        // Leave no test service behind, whatever the test did.
        for (const auto& name : started)
        {
            ServiceManager::Status status;

            // Goes by what the manager knows. A test that alters a run record hides the process
            // from this query and has to kill it by pid itself.
            if (manager.query (name, status) == ServiceManager::ok && status.pid > 0)
                killProcess (status.pid);
        }
    }

    ServiceManager::Config config (const juce::String& name, const juce::String& arguments = "--mode=normal") const
    {
        ServiceManager::Config c;
        c.name = name;
        c.displayName = "Test " + name;
        // The stored line is split at blanks, so the path needs its quotes in case the sandbox's
        // path contains one.
        c.commandLine = executable.getFullPathName().quoted() + " " + arguments;
        return c;
    }

    int startService (const juce::String& name, ServiceManager::Status& status)
    {
        // Noted before the start, so that TearDown looks for the service even if start reports an
        // error.
        started.addIfNotAlreadyThere (name);
        return manager.start (name, status);
    }

    bool waitForState (const juce::String& name, State wanted, int timeoutMs = 10000)
    {
        return kestro::test::pumpUntil ([&]
                                        {
                                                ServiceManager::Status status;
                                                // A failed query counts as not there yet, so the
                                                // wait goes on until the time is up.
                                                return manager.query (name, status) == ServiceManager::ok && status.state == wanted; },
                                        timeoutMs);
    }

    // Waits for a number from query rather than a state, such as 1060 once a deleted entry has
    // gone together with its process.
    bool waitForError (const juce::String& name, int wanted, int timeoutMs = 10000)
    {
        return kestro::test::pumpUntil ([&]
                                        {
                                                ServiceManager::Status status;
                                                return manager.query (name, status) == wanted; },
                                        timeoutMs);
    }

    kestro::test::Sandbox sandbox;
    // Declared after sandbox, so it is built once the sandbox is in place and destroyed before it.
    kestro::platform::LocalServiceManager manager;
    juce::File programFolder, executable;
    juce::StringArray started;
};
} // namespace

// The cases tell one story about the entry Svc, so their order matters: most rely on the state the
// earlier ones left. A new case has to go where its precondition holds.
TEST_F (ServiceManagerTest, ErrorNumbersFollowTheLifeOfAnEntry)
{
    struct Case
    {
        const char* what;
        std::function<int()> operation;
        // Mostly the manager's own answer. The cases that wait give 0 when the awaited thing came
        // and -1 when it didn't.
        int expected;
    };

    ServiceManager::Status status;
    auto bad = config ("bad/name");
    auto empty = config ("Empty");
    empty.commandLine = "   ";

    // Removing a running service only marks its entry. From then on open gives 1060, while create,
    // start and a second remove give 1072 because the old process still lives. stop still reaches
    // that process, and once it has ended the name is free and create gives 0 again. A stopped
    // service has no process to wait for, so its entry goes at once and a stop right after the
    // remove gives 1060.
    const Case cases[] = {
        { "query before create", [&]
          { return manager.query ("Svc", status); },
          1060 },
        { "open for start before create", [&]
          { return manager.open ("Svc", ServiceManager::Rights::start); },
          1060 },
        { "create with a bad name", [&]
          { return manager.create (bad); },
          87 },
        { "create with an empty command line", [&]
          { return manager.create (empty); },
          87 },
        { "create", [&]
          { return manager.create (config ("Svc")); },
          0 },
        { "create twice", [&]
          { return manager.create (config ("Svc")); },
          1073 },
        { "stop a stopped service", [&]
          { return manager.stop ("Svc", status); },
          1062 },
        { "start", [&]
          { return startService ("Svc", status); },
          0 },
        { "running", [&]
          { return waitForState ("Svc", State::running) ? 0 : -1; },
          0 },
        { "start twice", [&]
          { return startService ("Svc", status); },
          1056 },
        { "delete while running", [&]
          { return manager.remove ("Svc"); },
          0 },
        { "open a deleted service", [&]
          { return manager.open ("Svc", ServiceManager::Rights::query); },
          1060 },
        { "create while the old process lives", [&]
          { return manager.create (config ("Svc")); },
          1072 },
        { "delete twice", [&]
          { return manager.remove ("Svc"); },
          1072 },
        { "start a deleted service", [&]
          { return startService ("Svc", status); },
          1072 },
        { "stop the deleted service", [&]
          { return manager.stop ("Svc", status); },
          0 },
        { "entry gone with its process", [&]
          { return waitForError ("Svc", 1060) ? 0 : -1; },
          0 },
        { "create again", [&]
          { return manager.create (config ("Svc")); },
          0 },
        { "stop after delete of a stopped service", [&]
          { return manager.remove ("Svc") == 0 ? manager.stop ("Svc", status) : -1; },
          1060 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.operation(), c.expected);
    }
}

// create accepts all these entries; the refusal comes from start. It gives 2 where the command
// line leads to no file, which includes a relative path, and 5 where something is there but can't
// or must not be run. The entry outlives the refusal and stays stopped.
TEST_F (ServiceManagerTest, StartRefusesExecutablesThatCannotOrMustNotRun)
{
    struct Case
    {
        const char* what;
        std::function<juce::String()> prepare; // returns the command line
        int expected;
    };

    const Case cases[] = {
        { "missing executable", [&]
          { return programFolder.getChildFile ("missing").getFullPathName().quoted(); },
          2 },
        { "relative path", [&]
          { return juce::String ("kestro-test-service"); },
          2 },
        { "folder", [&]
          { return programFolder.getFullPathName().quoted(); },
          5 },
        { "no execute bit",
          [&]
          {
              const auto copy = programFolder.getChildFile ("no-exec");
              executable.copyFileTo (copy);
              kestro::platform::FileInfo::setMode (copy, 0644);
              return copy.getFullPathName().quoted();
          },
          5 },
        { "writable by others",
          [&]
          {
              const auto copy = programFolder.getChildFile ("open-file");
              executable.copyFileTo (copy);
              // 0757 is the accepted 0755 plus write permission for others, so that one bit is all
              // there is to refuse.
              kestro::platform::FileInfo::setMode (copy, 0757);
              return copy.getFullPathName().quoted();
          },
          5 },
        { "in a group-writable folder",
          [&]
          {
              const auto folder = sandbox.kind ("programFiles").getChildFile ("open-folder");
              folder.createDirectory();
              // Set separately because the umask can take the group's write bit away when the
              // folder is made. The program itself is 0755, but whoever may write to its folder
              // can put another file in its place.
              kestro::platform::FileInfo::setMode (folder, 0775);
              const auto copy = folder.getChildFile ("kestro-test-service");
              executable.copyFileTo (copy);
              kestro::platform::FileInfo::setMode (copy, 0755);
              return copy.getFullPathName().quoted();
          },
          5 },
        { "exec fails (not a program)",
          [&]
          {
              const auto copy = programFolder.getChildFile ("garbage");
              // Its mode and folder are fine, so this gets as far as exec. The case shows that an
              // error there still reaches the caller of start.
              copy.replaceWithText ("not a program at all");
              kestro::platform::FileInfo::setMode (copy, 0755);
              return copy.getFullPathName().quoted();
          },
          5 },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new name for each case, since creating the same one twice would give 1073.
        auto entry = config ("Bad" + juce::String (index++));
        entry.commandLine = c.prepare();
        ASSERT_EQ (manager.create (entry), 0);

        ServiceManager::Status status;
        EXPECT_EQ (startService (entry.name, status), c.expected);
        EXPECT_EQ (manager.query (entry.name, status), 0);
        EXPECT_EQ (status.state, State::stopped);
    }
}

// The service writes what it was given to a record file, one item a line, and the test compares
// complete lists, so that anything extra from the caller shows as well as anything missing.
TEST_F (ServiceManagerTest, DaemonGetsAFixedEnvironmentAndNothingElseOfTheCaller)
{
    const auto recordFile = sandbox.root().getChildFile ("with blank").getChildFile ("record.txt");
    recordFile.getParentDirectory().createDirectory();
    const char* groupWhenCreated = getenv ("KESTRO_GROUP");
    // Copied right away, because the setenv below may overwrite what getenv's pointer refers to.
    const juce::String createdGroup = groupWhenCreated != nullptr ? groupWhenCreated : "";
    // The record's path contains a blank, so its argument is quoted and must reach the service in
    // one piece.
    ASSERT_EQ (manager.create (config ("Env", "--mode=normal \"--record=" + recordFile.getFullPathName() + "\"")), 0);

    // Whoever starts it later can't change the group it admits.
    setenv ("KESTRO_GROUP", "users-of-the-caller", 1);

    // A descriptor the caller leaves open must not reach the service.
    juce::FileOutputStream leaked (sandbox.root().getChildFile ("leaked.txt"));
    setenv ("KESTRO_TEST_SECRET", "must-not-pass", 1);

    ServiceManager::Status status;
    ASSERT_EQ (startService ("Env", status), 0);
    // start returns once the process exists, before the service has reported itself running, so
    // the pid is known while the state is still pending.
    EXPECT_EQ (status.state, State::startPending);
    EXPECT_GT (status.pid, 0);
    unsetenv ("KESTRO_TEST_SECRET");

    // An empty string stands for unset here, so the variable is removed again and later tests
    // don't find an empty one.
    if (createdGroup.isEmpty())
        unsetenv ("KESTRO_GROUP");
    else
        setenv ("KESTRO_GROUP", createdGroup.toRawUTF8(), 1);

    // The record is read only after the service reports itself running; the test counts on it
    // being written by then.
    ASSERT_TRUE (waitForState ("Env", State::running));

    juce::StringArray lines;
    lines.addLines (recordFile.loadFileAsString());
    lines.removeEmptyStrings();

    juce::StringArray env, args, fds;
    for (const auto& line : lines)
    {
        // Cuts at the first = only, so env=LANG=C.UTF-8 keeps its value and becomes LANG=C.UTF-8.
        if (line.startsWith ("env="))
            env.add (line.fromFirstOccurrenceOf ("=", false, false));
        else if (line.startsWith ("arg="))
            args.add (line.fromFirstOccurrenceOf ("=", false, false));
        else if (line.startsWith ("fd="))
            fds.add (line.fromFirstOccurrenceOf ("=", false, false));
    }

    // The order of an environment has no meaning, so both lists are sorted before they are
    // compared.
    env.sort (false);
    juce::StringArray expectedEnv { "KESTRO_SANDBOX=" + sandbox.root().getFullPathName(),
                                    "KESTRO_SCM_SERVICE=Env",
                                    "KESTRO_SCM_STATUS=" + manager.getRegistryFolder().getChildFile ("Env.status").getFullPathName(),
                                    "LANG=C.UTF-8",
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin" };

    // The group in force when the entry was created, not the one set just before the start.
    if (createdGroup.isNotEmpty())
        expectedEnv.add ("KESTRO_GROUP=" + createdGroup);

    expectedEnv.sort (false);
    EXPECT_EQ (env, expectedEnv);
    // The first argument is the executable's full path, and the quotes of the stored command line
    // are gone.
    EXPECT_EQ (args.joinIntoString ("|"), executable.getFullPathName() + "|--mode=normal|--record=" + recordFile.getFullPathName());
    // Standard input, output and error; the file left open above would add a fourth number.
    EXPECT_EQ (fds.joinIntoString (" "), "0 1 2");
    EXPECT_TRUE (lines.contains ("cwd=/"));
    EXPECT_TRUE (lines.contains ("umask=022"));
    // Blocked and ignored signals are inherited across exec, and a service that got SIGTERM that
    // way could miss the request to stop.
    EXPECT_TRUE (lines.contains ("sigterm-blocked=0"));
    EXPECT_TRUE (lines.contains ("sigterm-default=1"));

    // The manager's own view of it, and an orderly stop.
    ServiceManager::Status running;
    ASSERT_EQ (manager.query ("Env", running), 0);
    EXPECT_EQ (running.pid, status.pid);
    ASSERT_EQ (manager.stop ("Env", status), 0);
    // stop only asks: the state is pending until the process has really ended.
    EXPECT_EQ (status.state, State::stopPending);
    EXPECT_TRUE (waitForState ("Env", State::stopped));
}

TEST_F (ServiceManagerTest, OnlyARegistryNobodyElseCanWriteIsBelieved)
{
    // Clients may write below the maker's folder through the service: the registry is not there.
    const auto registry = manager.getRegistryFolder();
    EXPECT_FALSE (registry.isAChildOf (sandbox.root().getChildFile ("commonAppData/Kestro")));

    ASSERT_EQ (manager.create (config ("Planted")), 0);
    ServiceManager::Status status;
    ASSERT_EQ (manager.query ("Planted", status), 0);

    // Opens the folder to everyone in the first round and the entry's file in the second. Either
    // one is enough for the entry to count as missing. The mode is put back after each round, so
    // the second one tests the file alone and the last query finds the entry again.
    for (auto [what, file] : { std::pair { "folder", registry }, std::pair { "entry", registry.getChildFile ("Planted.json") } })
    {
        SCOPED_TRACE (what);
        namespace fs = std::filesystem;
        const fs::path path (file.getFullPathName().toStdString());
        fs::permissions (path, fs::perms::all);
        EXPECT_EQ (manager.query ("Planted", status), ServiceManager::serviceDoesNotExist);
        EXPECT_EQ (manager.start ("Planted", status), ServiceManager::serviceDoesNotExist);
        fs::permissions (path, what == juce::String ("folder") ? fs::perms (0755) : fs::perms (0644));
    }

    EXPECT_EQ (manager.query ("Planted", status), 0);
}

TEST_F (ServiceManagerTest, ServiceThatIgnoresTermStaysUntilItIsGone)
{
    ASSERT_EQ (manager.create (config ("Stubborn", "--mode=ignore-term")), 0);
    ServiceManager::Status status;
    ASSERT_EQ (startService ("Stubborn", status), 0);
    ASSERT_TRUE (waitForState ("Stubborn", State::running));
    // Kept apart because later calls overwrite status, and the process has to be found again
    // without it.
    const int pid = status.pid;

    ASSERT_EQ (manager.stop ("Stubborn", status), 0);
    EXPECT_EQ (status.state, State::stopPending);

    // The manager never escalates: the process is still there after the stop.
    kestro::test::pumpFor (300);
    EXPECT_GT (ProcessIdentity::startTimeOf (pid), 0);
    // The process still runs, so the entry is only marked and its name stays taken; that is why
    // the create below gives 1072 until the kill.
    ASSERT_EQ (manager.remove ("Stubborn"), 0);
    EXPECT_EQ (manager.create (config ("Stubborn")), 1072);

    killProcess (pid);
    ASSERT_TRUE (waitForError ("Stubborn", 1060));
    EXPECT_EQ (manager.create (config ("Stubborn")), 0);
}

TEST_F (ServiceManagerTest, ProcessesThatEndAtOnceOrNeverReportAreNotRunning)
{
    ASSERT_EQ (manager.create (config ("Quick", "--mode=exit-now")), 0);
    ASSERT_EQ (manager.create (config ("Silent", "--mode=never-ready")), 0);

    ServiceManager::Status status;
    // 0 means that the program was launched, not that the service came up; this one ends straight
    // away.
    ASSERT_EQ (startService ("Quick", status), 0);
    // Reaped or left a zombie by whoever inherited it: stopped either way.
    EXPECT_TRUE (waitForState ("Quick", State::stopped));
    EXPECT_EQ (manager.stop ("Quick", status), 1062);

    ASSERT_EQ (startService ("Silent", status), 0);
    kestro::test::pumpFor (300);
    ASSERT_EQ (manager.query ("Silent", status), 0);
    // The process lives but never reports, so time alone must not turn its state into running. It
    // can still be stopped from here.
    EXPECT_EQ (status.state, State::startPending);
    ASSERT_EQ (manager.stop ("Silent", status), 0);
    EXPECT_TRUE (waitForState ("Silent", State::stopped));
}

TEST_F (ServiceManagerTest, ZombieAndReusedPidCountAsStopped)
{
    // A child of ours that has ended but is not reaped yet is a zombie.
    kestro::test::Subprocess child;
    kestro::test::Subprocess::Options options;
    options.arguments = { "/bin/sh", "-c", "exit 0" };
    ASSERT_TRUE (child.start (options).wasOk());
    // A zombie has no valid start time, shown by the negative number, although its /proc folder is
    // still there. The check after this makes sure that it is a zombie and not a process already
    // gone.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ProcessIdentity::startTimeOf (child.getPid()) < 0; }));
    EXPECT_TRUE (juce::File ("/proc/" + juce::String (child.getPid())).isDirectory()) << "the child was reaped too early to be a zombie";

    // A run record whose start time does not match names another process that got the pid.
    ASSERT_EQ (manager.create (config ("Reused")), 0);
    ServiceManager::Status status;
    ASSERT_EQ (startService ("Reused", status), 0);
    ASSERT_TRUE (waitForState ("Reused", State::running));
    const int pid = status.pid;

    const auto runFile = manager.getRegistryFolder().getChildFile ("Reused.run");
    auto run = juce::JSON::parse (runFile.loadFileAsString());
    ASSERT_TRUE (run.isObject());
    // One more than the real start time is enough: the pid is alive, but the record no longer
    // describes the process that has it.
    run.getDynamicObject()->setProperty ("startTime", (juce::int64) run["startTime"] + 1);
    ASSERT_TRUE (runFile.replaceWithText (juce::JSON::toString (run)));

    ASSERT_EQ (manager.query ("Reused", status), 0);
    EXPECT_EQ (status.state, State::stopped);
    EXPECT_EQ (manager.stop ("Reused", status), 1062);
    // A signal sent by mistake would need a moment to end the process, so the check waits before
    // looking for it.
    kestro::test::pumpFor (200);
    EXPECT_GT (ProcessIdentity::startTimeOf (pid), 0) << "a process that only shares the pid was signalled";
    // The manager now takes the service for stopped, so TearDown can't be relied on to end this
    // process.
    killProcess (pid);
}

namespace
{
// Runs in a child under another user id. It makes ten calls to the manager and prints the answers
// on one line in the order of the calls, so adding or moving a call changes the text the test
// looks for.
const bool unprivilegedRole = kestro::test::registerChildRole ("service-manager-unprivileged", [] (const juce::StringArray& args)
                                                               {
                                                                       kestro::platform::LocalServiceManager manager;
                                                                       ServiceManager::Status status;
                                                                       ServiceManager::Config config;
                                                                       config.name = "Other";
                                                                       config.commandLine = "\"/bin/true\"";

                                                                       juce::StringArray codes;
                                                                       codes.add (juce::String (manager.connect (ServiceManager::Access::create)));
                                                                       codes.add (juce::String (manager.connect (ServiceManager::Access::read)));
                                                                       codes.add (juce::String (manager.create (config)));
                                                                       codes.add (juce::String (manager.open ("Svc", ServiceManager::Rights::start)));
                                                                       codes.add (juce::String (manager.start ("Svc", status)));
                                                                       codes.add (juce::String (manager.stop ("Svc", status)));
                                                                       codes.add (juce::String (manager.setDescription ("Svc", "x")));
                                                                       codes.add (juce::String (manager.remove ("Svc")));
                                                                       codes.add (juce::String (manager.open ("Svc", ServiceManager::Rights::query)));
                                                                       codes.add (juce::String (manager.query ("Svc", status)));
                                                                       std::printf ("%s\n", codes.joinIntoString (" ").toRawUTF8());
                                                                       return 0; });
} // namespace

TEST_F (ServiceManagerTest, UnprivilegedCallerMayOnlyQuery)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to run a child as uid 65534";

    ASSERT_EQ (manager.create (config ("Svc")), 0);
    const auto run = kestro::test::runRoleAsUser65534 ("service-manager-unprivileged", {});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // In call order: connecting to create is refused with 5 and connecting to read is allowed.
    // create, open for start, start, stop, setDescription and remove all give 5, while open for
    // query and query itself give 0.
    EXPECT_TRUE (run.output.contains ("5 0 5 5 5 5 5 5 0 0")) << run.output;
}

// Each row runs the tool as a process of its own, so what one command leaves for the next has to
// be kept outside it. The rows build on each other and must stay in order: stopping Auto gives 0
// only because boot started it, as a stopped service gives error 1062.
TEST_F (ServiceManagerTest, CommandLineToolDrivesTheManager)
{
    const auto tool = juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-svc").getFullPathName();
    // Handed over as a single argument with the path quoted inside it, because the entry stores it
    // as one command line.
    const auto command = executable.getFullPathName().quoted() + " --mode=normal";

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* output;
    };

    // An exit status keeps only the low 8 bits, so 1060 comes back as 1060 - 1024 = 36, 1073 as
    // 49, 1056 as 32 and 1062 as 38, while 87 fits as it is. The output carries the full number,
    // which is why both are compared.
    const Case cases[] = {
        { { "query", "Cli" }, 1060 & 0xff, "MANAGER: local" }, // always ours in sandbox mode
        { { "query", "Cli" }, 1060 & 0xff, "error 1060" },
        { { "create", "Cli", "--display", "Cli service", "--command", command, "--start", "demand" }, 0, "" },
        { { "create", "Cli", "--display", "Cli service", "--command", command }, 1073 & 0xff, "error 1073" },
        { { "description", "Cli", "What it does" }, 0, "" },
        { { "qc", "Cli" }, 0, "DESCRIPTION: What it does" },
        { { "qc", "Cli" }, 0, "START_TYPE: demand" },
        { { "start", "Cli" }, 0, "STATE: START_PENDING" },
        { { "start", "Cli" }, 1056 & 0xff, "error 1056" },
        { { "stop", "Cli", "--wait", "10" }, 0, "STATE: STOPPED" },
        { { "stop", "Cli" }, 1062 & 0xff, "error 1062" },
        { { "delete", "Cli" }, 0, "" },
        { { "qc", "Cli" }, 1060 & 0xff, "error 1060" },
        { { "frobnicate", "Cli" }, 87, "usage" },
        // boot starts auto-start entries only
        { { "create", "Auto", "--display", "Auto service", "--command", command }, 0, "" },
        { { "create", "Manual", "--display", "Manual service", "--command", command, "--start", "demand" }, 0, "" },
        { { "boot" }, 0, "" },
        { { "query", "Manual" }, 0, "STATE: STOPPED" },
        { { "stop", "Auto", "--wait", "10" }, 0, "STATE: STOPPED" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto arguments = c.arguments;
        arguments.insert (0, tool);
        const auto run = runProgram (arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.output)) << run.output;
    }
}

TEST (ServiceManagerCommandLine, SplitsStoredCommandLinesByWindowsRules)
{
    struct Case
    {
        const char* text;
        juce::StringArray expected;
    };

    // Backslashes are special only before a quote. In a\\"b c" the pair gives one backslash and
    // the quote opens a quoted part, so the blank stays; in a\"b the quote is plain text; a
    // doubled quote inside quotes gives one. No shell reads the line, so $(id), ; and * come
    // through as ordinary words.
    const Case cases[] = {
        { R"("/opt/Kestro/Kestro Installer/com.kestro.Corvane.exe")", { "/opt/Kestro/Kestro Installer/com.kestro.Corvane.exe" } },
        { R"("/a b/x" --mode=normal)", { "/a b/x", "--mode=normal" } },
        { R"(a\\"b c")", { R"(a\b c)" } },
        { R"(a\"b)", { R"(a"b)" } },
        { R"("a""b")", { R"(a"b)" } },
        { R"($(id) ; rm *)", { "$(id)", ";", "rm", "*" } },
        { "   ", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ServiceManager::splitCommandLine (c.text), c.expected);
    }
}

TEST_F (ServiceManagerTest, RootRunsNothingFromASandboxAnotherUserOwns)
{
    if (! kestro::platform::Identity::isRoot())
        GTEST_SKIP() << "needs root";

    // The sandbox's owner could replace a program of its own at will: root must not run it.
    const auto folder = sandbox.kind ("programFiles").getChildFile ("owners");
    ASSERT_TRUE (folder.createDirectory());
    const auto copy = folder.getChildFile ("kestro-test-service");
    ASSERT_TRUE (executable.copyFileTo (copy));
    ASSERT_TRUE (kestro::platform::FileInfo::setMode (copy, 0755));

    // These three change owner and nothing else does. The program has mode 0755 as start wants it,
    // so ownership is the only thing left to refuse. create still accepts the entry, and the
    // refusal comes when it is started.
    for (const auto& f : { sandbox.root(), folder, copy })
        ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    auto entry = config ("Foreign");
    entry.commandLine = copy.getFullPathName().quoted();
    ASSERT_EQ (manager.create (entry), 0);

    ServiceManager::Status status;
    EXPECT_EQ (startService (entry.name, status), ServiceManager::accessDenied);
    EXPECT_EQ (manager.query (entry.name, status), 0);
    EXPECT_EQ (status.state, State::stopped);
}
