/*
 * Drives HelperLifecycle through install, start, restart and refusal, and checks the files,
 * registrations, processes and error texts that result. The fixture tests run real service
 * processes inside a sandbox and look at them through a second manager, which sees the same
 * registrations as the lifecycle under test. Because a start or stop can return before the process
 * has got there, they poll for the state before reading a pid or taking the next step. The later
 * tests need no real service: one hands the lifecycle a manager with fixed answers, another
 * compares the exact systemctl calls.
 */
#include "backend/installer/HelperLifecycle.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/LocalServiceManager.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemdServiceManager.h"
#include "support/Peer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/Subprocess.h"
#include "support/SystemctlStandIn.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

using backend::installer::HelperLifecycle;
using kestro::platform::ServiceManager;

namespace
{
/** What a user the service does not serve is told: who sets this machine up, and how. */
const juce::String accessDeniedText = "Access denied (Error 5). Administrator privileges are required.\n\n"
                                      "An administrator sets this computer up once: creates the group \"kestro\", adds each user who installs "
                                      "products to it, and runs this application as root, which installs the service (see \"Setting up a "
                                      "Linux machine\" in this app's README).";

// The source that install copies from. It lies in the build's own folder, outside the sandbox, so
// tests may delete the installed copy but must leave this file alone.
juce::File builtService() { return juce::File (KESTRO_BIN_DIR).getChildFile ("com.kestro.Corvane.exe"); }

// Sends the child's output through a temporary file, which is read and deleted once the child is
// done. A child that cannot be started gives -1.
int runProgram (const juce::StringArray& arguments, juce::String& output)
{
    const auto out = juce::File::createTempFile (".program-output");
    kestro::test::Subprocess child;
    kestro::test::Subprocess::Options options;
    options.arguments = arguments;
    options.outputFile = out;
    int code = -1;

    if (child.start (options).wasOk())
    {
        // A hung child is ended here, so that the exit code and the output are read from a process
        // that no longer runs.
        if (! child.waitForExit (30000))
            child.terminate (500);

        code = child.getExitCode();
    }

    output = out.loadFileAsString();
    out.deleteFile();
    return code;
}

// SIGKILL cannot be caught or ignored, so this also ends a service that disregards a stop request.
// The guard matters because kill takes 0 and negative numbers as process groups: 0 would signal
// the caller's own group.
void killProcess (int pid)
{
    juce::String ignored;

    if (pid > 0)
        runProgram ({ "/bin/kill", "-KILL", juce::String (pid) }, ignored);
}

/** The service reports RUNNING before its socket listens, so a first ping may come early. */
bool answersPing()
{
    // One client serves the whole poll, so a ping that fails early must not keep a later one from
    // connecting.
    backend::installer::WindowsPrivilegedInstallerService client;
    return kestro::test::pumpUntil ([&]
                                    { return client.ping(); },
                                    10000);
}

// Gives each test a sandbox of its own and a manager that looks at the service from outside the
// lifecycle, so that an expectation does not rest on what HelperLifecycle says about itself.
class HelperLifecycleTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The service outlives the program by design; the test ends it.
        ServiceManager::Status status;

        // A test that registered nothing, or whose service has already ended, has no process to
        // clean up and skips the wait.
        if (manager.query (HelperLifecycle::serviceName, status) == ServiceManager::ok && status.pid > 0)
        {
            // The answer is ignored because the poll below decides: a service that did not take
            // the request is still there when the time runs out, and is killed.
            manager.stop (HelperLifecycle::serviceName, status);

            // A failed query counts as gone too, since the registration may vanish together with
            // the process. The lambda writes into the outer status, so after a timeout status.pid
            // comes from the latest query.
            if (! kestro::test::pumpUntil ([&]
                                           { return manager.query (HelperLifecycle::serviceName, status) != ServiceManager::ok || status.state == ServiceManager::State::stopped; },
                                           10000))
                killProcess (status.pid);
        }
    }

    // Drops the manager's return code, so callers judge by state and pid alone. Tests that must
    // tell an error from a stopped service ask the manager directly.
    ServiceManager::Status queryService() const
    {
        ServiceManager::Status status;
        manager.query (HelperLifecycle::serviceName, status);
        return status;
    }

    // Gives up after ten seconds and returns false. Tests assert it before they read a pid,
    // because a pid taken earlier might not be that of the settled service.
    bool waitUntilRunning() const
    {
        return kestro::test::pumpUntil ([&]
                                        { return queryService().state == ServiceManager::State::running; },
                                        10000);
    }

    // Declared before the manager, so it is built first and destroyed last. TearDown runs before
    // either goes, which means the service is stopped while its folders still exist.
    kestro::test::Sandbox sandbox;
    kestro::platform::LocalServiceManager manager;
};
} // namespace

// Follows a first install from nothing to an answering service, then repeats the calls to show
// that they leave a healthy service alone.
TEST_F (HelperLifecycleTest, InstallsRegistersAndStartsTheServiceFromAnEmptySandbox)
{
    HelperLifecycle lifecycle (builtService());
    EXPECT_FALSE (lifecycle.isInstalled());

    // Install also starts the service: no other start is called before the wait for the running
    // state further down.
    ASSERT_TRUE (lifecycle.install().wasOk());
    EXPECT_TRUE (lifecycle.isInstalled());

    const auto copy = HelperLifecycle::getServiceExecutableFile();
    EXPECT_EQ (copy, sandbox.kind ("programFiles").getChildFile ("Kestro/Kestro Installer/com.kestro.Corvane.exe"));
    // Octal 0755 lets only the owner write. The mode compares equal to the bare permission bits,
    // so it carries no file type bits.
    EXPECT_EQ (kestro::platform::FileInfo::of (copy).mode, 0755);
    EXPECT_EQ (copy.getSize(), builtService().getSize());
    EXPECT_TRUE (HelperLifecycle::getCommonAppDataFolder ("Kestro Installer").isDirectory());

    ServiceManager::Config config;
    ASSERT_EQ (manager.queryConfig ("KestroCorvane", config), 0);
    EXPECT_EQ (config.displayName, "Kestro Corvane Service");
    EXPECT_EQ (config.description, "Provides privileged installation capabilities for Kestro products");
    // The path contains a space, in "Kestro Installer", so without the quotes the command line
    // would split in the middle of the path.
    EXPECT_EQ (config.commandLine, "\"" + copy.getFullPathName() + "\"");
    EXPECT_TRUE (config.autoStart);
    EXPECT_EQ (config.errorControl, "normal");
    EXPECT_EQ (config.account, "root");

    ASSERT_TRUE (waitUntilRunning());
    EXPECT_TRUE (answersPing());
    EXPECT_TRUE (lifecycle.ensureRunning().wasOk());

    // A second install changes nothing; shutdown leaves the service running.
    const int pid = queryService().pid;
    EXPECT_TRUE (lifecycle.install().wasOk());
    EXPECT_TRUE (lifecycle.shutdown().wasOk());
    // The state alone would not reveal a restart, since a service stopped and started again is
    // running too. The unchanged pid shows that it is still the same process.
    EXPECT_EQ (queryService().pid, pid);
    EXPECT_EQ (queryService().state, ServiceManager::State::running);
}

// Takes the service away in two ways, first its file and then its process, and expects install to
// repair the one and ensureRunning the other.
TEST_F (HelperLifecycleTest, RemovedCopyIsReinstalledAndStoppedServiceRestarted)
{
    HelperLifecycle lifecycle (builtService());
    ASSERT_TRUE (lifecycle.install().wasOk());
    ASSERT_TRUE (waitUntilRunning());
    const int firstPid = queryService().pid;

    // Linux lets the file of a running program be deleted, so the first process lives on without
    // its executable. Install therefore has to stop it as well as put the copy back.
    ASSERT_TRUE (HelperLifecycle::getServiceExecutableFile().deleteFile());
    EXPECT_FALSE (lifecycle.isInstalled());
    ASSERT_TRUE (lifecycle.install().wasOk());
    ASSERT_TRUE (waitUntilRunning());
    const int secondPid = queryService().pid;
    EXPECT_NE (secondPid, firstPid);
    // A new pid does not prove that the old process ended, as both could be running. A negative
    // start time means that no process is found under the first pid.
    EXPECT_LT (kestro::platform::ProcessIdentity::startTimeOf (firstPid), 0) << "the old service was not stopped";
    EXPECT_TRUE (HelperLifecycle::getServiceExecutableFile().existsAsFile());
    EXPECT_TRUE (answersPing());

    ServiceManager::Status status;
    ASSERT_EQ (manager.stop ("KestroCorvane", status), 0);
    // Stop may return while the process is still ending. Without this wait ensureRunning could
    // find the service still up and start nothing, and the pid check below would fail.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return queryService().state == ServiceManager::State::stopped; },
                                          10000));
    EXPECT_TRUE (lifecycle.ensureRunning().wasOk());
    ASSERT_TRUE (waitUntilRunning());
    EXPECT_NE (queryService().pid, secondPid);
    EXPECT_TRUE (answersPing());
}

// Runs a table of install and start calls and compares the texts they return. The cases share one
// sandbox and run from top to bottom, so the state one leaves behind is the starting point of the
// next.
TEST_F (HelperLifecycleTest, FailureTextsOfInstallAndStart)
{
    const auto copy = HelperLifecycle::getServiceExecutableFile();
    const auto programFolder = copy.getParentDirectory();

    // An empty expected text means that the call must succeed. Any other text is the beginning of
    // the error message, so a message may go on after it.
    struct Case
    {
        const char* what;
        // Runs only when the loop reaches the case. Setup that lives inside the lambda therefore
        // happens in table order and not while the table is built.
        std::function<juce::Result()> run;
        juce::String expected;
    };

    // Order matters. The early cases need an unregistered service, as the one expecting error 1060
    // shows. The case that removes the copy after registration is the first to leave a
    // registration, and those after it build on that.
    const Case cases[] = {
        { "no executable beside the program: install does nothing",
          []
          { return HelperLifecycle (juce::File (KESTRO_BIN_DIR).getChildFile ("missing.exe")).install(); },
          {} },
        { "then ensureRunning reports the missing service",
          []
          { return HelperLifecycle (juce::File (KESTRO_BIN_DIR).getChildFile ("missing.exe")).ensureRunning(); },
          "Corvane service is not installed" },
        { "start of an unregistered service",
          []
          { return HelperLifecycle().startService(); },
          "Service is not installed. The specified service does not exist (Error 1060)" },
        { "install from a missing file",
          []
          { return HelperLifecycle().installService (juce::File ("/nonexistent/com.kestro.Corvane.exe")); },
          "Service executable not found: /nonexistent/com.kestro.Corvane.exe" },
        { "program folder cannot be made",
          [&]
          {
              // A plain file takes the name of the folder, which stops even root, whom permission
              // bits would not. It needs the name to be free, so no earlier case may have created
              // the folder.
              sandbox.kind ("programFiles").getChildFile ("Kestro").replaceWithText ("a file in the way");
              const auto result = HelperLifecycle().installService (builtService());
              // Removed before returning, because the next case builds its folders under the same
              // name.
              sandbox.kind ("programFiles").getChildFile ("Kestro").deleteFile();
              return result;
          },
          "Failed to create service directory: " },
        { "copy cannot be placed",
          [&]
          {
              // Creating a file in JUCE also creates its parent folders, which is how the path of
              // the copy itself becomes a folder.
              copy.getChildFile ("occupied").create(); // a non-empty folder where the copy goes
              const auto result = HelperLifecycle().installService (builtService());
              copy.deleteRecursively();
              return result;
          },
          "Failed to copy service executable to: " + copy.getFullPathName() },
        { "copy removed after registration: start names its location",
          [&]
          {
              HelperLifecycle lifecycle (builtService());
              // A failed install is returned as it is. Its text then misses the expected one and
              // is printed, so the log shows that the setup broke and not the step under test.
              auto installed = lifecycle.install();
              if (installed.failed())
                  return installed;
              ServiceManager::Status status;
              manager.stop ("KestroCorvane", status);
              // The outcome needs no check of its own: were the service still up, startService
              // would succeed, as the last case shows, and the expected error would not appear.
              kestro::test::pumpUntil ([&]
                                       { return queryService().state == ServiceManager::State::stopped; },
                                       10000);
              // Only the file goes and the registration stays. That is why the start reports error
              // 2, file not found, and not error 1060, service does not exist.
              copy.deleteFile();
              return lifecycle.startService();
          },
          "Failed to start service: service executable not found at " + copy.getFullPathName()
              + ". The system cannot find the file specified (Error 2) The service may need to be reinstalled." },
        { "program folder opened to others: the manager refuses to start it",
          [&]
          {
              // The case before deleted the copy, so this install has to put it back before the
              // folder's mode can be what stops the start.
              HelperLifecycle lifecycle (builtService());
              auto installed = lifecycle.installService (builtService());
              if (installed.failed())
                  return installed;
              ServiceManager::Status status;
              manager.stop ("KestroCorvane", status);
              kestro::test::pumpUntil ([&]
                                       { return queryService().state == ServiceManager::State::stopped; },
                                       10000);
              // Comes after the stop, because ensureRunning has no need to start a running service
              // and would then not meet the refusal. With 0777 anyone could swap the executable
              // that the service account runs.
              kestro::platform::FileInfo::setMode (programFolder, 0777);
              auto result = lifecycle.ensureRunning();
              // Restored at once, since the next case starts the same service from this folder.
              kestro::platform::FileInfo::setMode (programFolder, 0755);
              return result;
          },
          "Corvane service is installed but not running. Error: Failed to start service. Access denied (Error 5). Administrator privileges are required." },
        { "start of a running service counts as success",
          [&]
          {
              HelperLifecycle lifecycle (builtService());
              auto started = lifecycle.ensureRunning();
              // Success is expected here, so a service that never came up must be turned into a
              // failure. Otherwise startService would be tried on a stopped service and prove
              // nothing about a running one.
              if (started.failed() || ! waitUntilRunning())
                  return juce::Result::fail ("not running: " + started.getErrorMessage());
              return lifecycle.startService();
          },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = c.run();

        // A successful result has an empty message, which does not begin with a non-empty text.
        // The second branch thus also catches a call that should have failed but did not.
        if (c.expected.isEmpty())
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        else
            EXPECT_TRUE (result.getErrorMessage().startsWith (c.expected)) << result.getErrorMessage();
    }
}

// Install has to replace a registration of the same name that points to another executable. The
// old process does not end in time, so the old entry is still waiting for deletion when the new
// one is created, and creation fails with error 1072.
TEST_F (HelperLifecycleTest, OldServiceThatOutlivesTheStopWaitBlocksTheNewRegistration)
{
    // An older registration whose process ignores the stop request.
    const auto folder = sandbox.kind ("programFiles").getChildFile ("old");
    // Mode 0755 keeps the folder closed to other writers. The manager refuses to start a service
    // from a folder that others can write to, and the old service has to run here.
    ASSERT_TRUE (kestro::platform::createFolderTree (folder, 0755).wasOk());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-test-service").loadFileAsData (bytes));
    const auto stubborn = folder.getChildFile ("stubborn");
    ASSERT_TRUE (kestro::platform::replaceFileAtomically (stubborn, bytes, 0755).wasOk());

    ServiceManager::Config old;
    old.name = "KestroCorvane";
    // The path is quoted on its own and the argument follows outside the quotes, so the manager
    // can tell the executable from its option.
    old.commandLine = stubborn.getFullPathName().quoted() + " --mode=ignore-term";
    ASSERT_EQ (manager.create (old), 0);
    ServiceManager::Status status;
    ASSERT_EQ (manager.start ("KestroCorvane", status), 0);
    // Kept in a variable of its own because the registration may be half removed after the
    // install, and the process could then no longer be found by name.
    const int pid = status.pid;
    ASSERT_TRUE (waitUntilRunning());

    const auto result = HelperLifecycle (builtService()).install();
    // The process ignores the polite request, so it takes SIGKILL to end it. This is done before
    // the check so that it does not outlive the test.
    killProcess (pid);
    EXPECT_EQ (result.getErrorMessage(), "Failed to create service. The service has been marked for deletion (Error 1072)");
}

namespace
{
// The variable exists for its initialiser, which registers the role before main runs. The role
// makes both calls in a process without privileges and prints the two messages as JSON, where an
// empty message stands for success.
const bool unprivilegedRole = kestro::test::registerChildRole ("lifecycle-unprivileged", [] (const juce::StringArray&)
                                                               {
                                                                       HelperLifecycle lifecycle (builtService());
                                                                       // Not leaked: juce::var counts references to the
                                                                       // object and deletes it when the var built for
                                                                       // printing goes.
                                                                       auto* out = new juce::DynamicObject();
                                                                       out->setProperty ("install", lifecycle.install().getErrorMessage());
                                                                       out->setProperty ("ensureRunning", lifecycle.ensureRunning().getErrorMessage());
                                                                       std::printf ("%s\n", juce::JSON::toString (juce::var (out), true).toRawUTF8());
                                                                       return 0; });

// Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which a
// function returning juce::var cannot do. After a failure the caller goes on with whatever JSON
// there was.
juce::var runUnprivileged()
{
    const auto run = kestro::test::runRoleAsUser65534 ("lifecycle-unprivileged", {}, 30000);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.json.isObject()) << run.output;
    return run.json;
}
} // namespace

TEST_F (HelperLifecycleTest, UnprivilegedProgramGetsTheAccessDeniedTextsAndPlacesNothing)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to run a child as uid 65534";

    auto first = runUnprivileged();
    EXPECT_EQ (first["install"].toString(), accessDeniedText);
    EXPECT_EQ (first["ensureRunning"].toString(), "Corvane service is not installed");
    // Must be checked before the privileged install below creates this folder. It shows that the
    // refusal comes before any folder is made, not merely before the file is copied.
    EXPECT_FALSE (HelperLifecycle::getServiceExecutableFile().getParentDirectory().exists());

    // Registered by a privileged run but stopped: the unprivileged program cannot start it.
    ASSERT_TRUE (HelperLifecycle (builtService()).install().wasOk());
    ServiceManager::Status status;
    ASSERT_EQ (manager.stop ("KestroCorvane", status), 0);
    // The child must find the service stopped. If it were still ending, the child could see it as
    // running and report no error.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return queryService().state == ServiceManager::State::stopped; },
                                          10000));

    auto second = runUnprivileged();
    // Empty means success: the copy and the registration are already in place, so install has
    // nothing to do that needs privileges. Only the start is refused, and it fails at opening the
    // service, before a start is attempted.
    EXPECT_EQ (second["install"].toString(), "");
    EXPECT_EQ (second["ensureRunning"].toString(),
               "Corvane service is installed but not running. Error: Failed to open service. Access denied (Error 5). Administrator privileges are required.");
}

// Numbers with a text of their own get that text, and others fall back to the bare number. 1073
// and 1359 cover the fallback: 1073 becomes "Windows error 1073".
TEST (HelperLifecycleErrors, EveryErrorNumberHasItsText)
{
    struct Case
    {
        int code;
        const char* text;
    };

    const Case cases[] = {
        { 2, "The system cannot find the file specified (Error 2)" },
        { 3, "The system cannot find the path specified (Error 3)" },
        { 5, "Access denied (Error 5). Administrator privileges are required." },
        { 6, "An invalid handle was specified (Error 6)" },
        { 8, "Not enough memory is available (Error 8)" },
        { 87, "An invalid parameter was specified (Error 87)" },
        { 1056, "The service is already running (Error 1056)" },
        { 1060, "The specified service does not exist (Error 1060)" },
        { 1062, "The service has not been started (Error 1062)" },
        { 1072, "The service has been marked for deletion (Error 1072)" },
        { 1073, "Windows error 1073" },
        { 1359, "Windows error 1359" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        const auto info = backend::installer::describeLastError (c.code);
        EXPECT_EQ (info.code, c.code);
        EXPECT_EQ (info.message, c.text);
    }
}

// Guards the speed of startService: it should return when a query reports the running state, and
// not sleep through a fixed settle time first.
TEST (HelperLifecycleStart, ReturnsOnceTheServiceRunsWithoutWaitingOutTheSettleTime)
{
    /** Starts nothing: the start succeeds (or finds the service running), and every query
        says it runs. */
    struct RunningAtOnce final : ServiceManager
    {
        explicit RunningAtOnce (int startAnswer) : startAnswer (startAnswer) {}

        juce::String getKindName() const override { return "local"; }
        // This and the other fixed answers let the lifecycle pass whatever it does before the
        // start, so the outcome depends on start and query alone.
        int connect (Access) const override { return ok; }
        int open (const juce::String&, Rights) const override { return ok; }
        int create (const Config&) override { return ok; }
        int setDescription (const juce::String&, const juce::String&) override { return ok; }
        int stop (const juce::String&, Status&) override { return ok; }
        int queryConfig (const juce::String&, Config&) const override { return ok; }
        int remove (const juce::String&) override { return ok; }
        int startAutoStartServices() override { return ok; }

        // Reports startPending even on success, so the caller cannot learn from this call that the
        // service runs and has to query for it.
        int start (const juce::String&, Status& result) override
        {
            result = { State::startPending, 1 };
            return startAnswer;
        }

        int query (const juce::String&, Status& result) const override
        {
            result = { State::running, 1 };
            return ok;
        }

        int startAnswer;
    };

    struct Case
    {
        const char* name;
        int startAnswer;
    };

    // Both answers must lead to success: a start that worked, and one refused because the service
    // was already up.
    for (const auto& c : { Case { "started", ServiceManager::ok }, Case { "already running", ServiceManager::serviceAlreadyRunning } })
    {
        SCOPED_TRACE (c.name);
        // The lifecycle gets a factory and not a manager. Capturing c by reference is sound
        // because the lifecycle ends within the same loop pass.
        HelperLifecycle lifecycle (builtService(), [&c]
                                   { return std::make_unique<RunningAtOnce> (c.startAnswer); });
        const auto started = juce::Time::getMillisecondCounterHiRes();

        EXPECT_TRUE (lifecycle.startService().wasOk());
        // The settle time is 500 ms; a running service is seen within a poll or two.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 250.0) << "waited although the service ran";
    }
}

// Runs a whole service life through systemctl and compares the calls after each step. Taking the
// calls also clears the record, so each list holds only what happened since the last look.
TEST (HelperLifecycleOverSystemd, InstallStartStopQueryAndUninstallAreTheSystemctlSequence)
{
    using kestro::platform::SystemdServiceManager;
    using kestro::test::SystemctlStandIn;

    kestro::test::Sandbox sandbox;
    SystemctlStandIn systemctl (sandbox);
    const auto unitFolder = systemctl.getUnitFolder();
    // Captures the folder by value and builds a new manager on each call. What is registered must
    // therefore live in the unit folder and in systemctl, not in a manager object, which is also
    // why the separate manager below sees it.
    auto makeManager = [unitFolder]
    { return std::make_unique<SystemdServiceManager> (unitFolder); };
    HelperLifecycle lifecycle (builtService(), makeManager);
    SystemdServiceManager manager (unitFolder);
    const auto show = SystemctlStandIn::showCall ("KestroCorvane.service");
    ServiceManager::Status status;

    EXPECT_FALSE (lifecycle.isInstalled());
    EXPECT_EQ (systemctl.takeCalls(), juce::StringArray());

    ASSERT_TRUE (lifecycle.install().wasOk());
    // The reload comes before enable because systemd has to read the new unit file first. The "--"
    // ends the options, so a service name cannot be taken for one. The last show is the query that
    // finds the service running.
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ show, "daemon-reload", "enable -- KestroCorvane.service", "daemon-reload", show, "start -- KestroCorvane.service", show }));
    EXPECT_TRUE (lifecycle.isInstalled());

    juce::StringArray unit;
    unit.addLines (manager.getUnitFile ("KestroCorvane").loadFileAsString());
    // Whole lines are compared, so an extra argument after the quoted path would fail the check.
    EXPECT_TRUE (unit.contains ("ExecStart=" + HelperLifecycle::getServiceExecutableFile().getFullPathName().quoted())) << unit.joinIntoString ("\n");
    EXPECT_TRUE (unit.contains ("Description=Kestro Corvane Service"));

    ServiceManager::Config config;
    ASSERT_EQ (manager.queryConfig ("KestroCorvane", config), 0);
    // The unit's Description line holds the display name, so the longer description has to be kept
    // separately and still come back through queryConfig.
    EXPECT_EQ (config.description, "Provides privileged installation capabilities for Kestro products");

    EXPECT_TRUE (lifecycle.ensureRunning().wasOk());
    // A running service costs one query and no start.
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ show }));

    ASSERT_EQ (manager.stop ("KestroCorvane", status), 0);
    // With --no-block systemctl returns without waiting for the service to end. Callers that need
    // it stopped have to query, as the next lines do.
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ show, "stop --no-block -- KestroCorvane.service" }));
    ASSERT_EQ (manager.query ("KestroCorvane", status), 0);
    EXPECT_EQ (status.state, ServiceManager::State::stopped);
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ show }));

    // systemctl refusing the start reaches the program as the start failure text.
    systemctl.failWith ("start");
    EXPECT_EQ (lifecycle.ensureRunning().getErrorMessage(),
               "Corvane service is installed but not running. Error: Failed to start service. Windows error 1359");
    // The first show is ensureRunning's own check and the second belongs to startService, which
    // looks again before it starts. The failed start ends the sequence, so no show follows it as
    // in the install above.
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ show, show, "start -- KestroCorvane.service" }));

    ASSERT_EQ (manager.remove ("KestroCorvane"), 0);
    // Disable removes the start at boot, and the reload then makes systemd forget the unit.
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ "disable -- KestroCorvane.service", "daemon-reload" }));
    EXPECT_FALSE (lifecycle.isInstalled());

    // A registration systemd cannot take fails as a creation, and leaves no unit.
    systemctl.failWith ("daemon-reload");
    EXPECT_EQ (lifecycle.install().getErrorMessage(), "Failed to create service. Windows error 1359");
    // A unit file left behind would be picked up by the next reload that succeeds, and the service
    // would appear although its creation was reported as failed.
    EXPECT_FALSE (manager.getUnitFile ("KestroCorvane").exists());
}
