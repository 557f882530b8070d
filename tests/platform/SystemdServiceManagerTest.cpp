#include "platform/SystemdServiceManager.h"
#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "platform/SystemdUnit.h"
#include "support/Peer.h"
#include "support/Sandbox.h"
#include "support/Subprocess.h"
#include "support/SystemctlStandIn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using kestro::platform::ServiceManager;
using kestro::platform::SystemdServiceManager;
using kestro::platform::SystemdUnit;
using kestro::test::SystemctlStandIn;

namespace
{
/** A program folder of the sandbox with a copy of the test service in it. */
juce::File placeProgram (const kestro::test::Sandbox& sandbox, const juce::String& folderName)
{
    const auto folder = sandbox.kind ("programFiles").getChildFile (folderName);
    // EXPECT and not ASSERT throughout, because a fatal assertion needs a function that returns
    // void; after a failure the path is still returned.
    EXPECT_TRUE (kestro::platform::createFolderTree (folder, 0755).wasOk());
    juce::MemoryBlock bytes;
    EXPECT_TRUE (juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-test-service").loadFileAsData (bytes));
    const auto program = folder.getChildFile ("kestro-test-service");
    // Mode 0755 lets everyone run the copy but only its owner write it. The start test further
    // down loosens this to 0757 and expects a refusal.
    EXPECT_TRUE (kestro::platform::replaceFileAtomically (program, bytes, 0755).wasOk());
    return program;
}

/** KESTRO_SANDBOX as a case wants it, restored afterwards. */
struct SandboxVariable
{
    // Remembers the value in either case, and takes the variable away only when keep is false;
    // otherwise the case runs with what it found.
    explicit SandboxVariable (bool keep)
        : previous (juce::SystemStats::getEnvironmentVariable ("KESTRO_SANDBOX", {}))
    {
        if (! keep)
            unsetenv ("KESTRO_SANDBOX");
    }

    ~SandboxVariable() { setenv ("KESTRO_SANDBOX", previous.toRawUTF8(), 1); }

    juce::String previous;
};
} // namespace

TEST (ServiceManagerChoice, SystemdOnlyWhereItRunsTheMachineAndNeverInTheSandbox)
{
    kestro::test::Sandbox sandbox;
    const auto probeFolder = sandbox.root().getChildFile ("run-systemd-system");
    const auto probeFile = sandbox.root().getChildFile ("not-a-folder");
    // The link leads to a real folder, so following it would give "systemd"; the expected "local"
    // shows that the link itself is judged.
    const auto probeLink = sandbox.root().getChildFile ("link-to-folder");
    ASSERT_TRUE (probeFolder.createDirectory());
    ASSERT_TRUE (probeFile.create());
    ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (probeLink, probeFolder.getFullPathName()));

    struct Case
    {
        const char* what;
        bool sandboxed;
        juce::File probe;
        const char* expected;
    };

    const Case cases[] = {
        { "systemd runs the machine", false, probeFolder, "systemd" },
        { "no systemd (a container, this machine)", false, sandbox.root().getChildFile ("missing"), "local" },
        { "a file where systemd keeps its folder", false, probeFile, "local" },
        { "a link where systemd keeps its folder", false, probeLink, "local" },
        { "sandbox mode on a systemd machine", true, probeFolder, "local" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Lives for one pass of the loop, so the variable is back before the next case starts.
        SandboxVariable variable (c.sandboxed);
        EXPECT_EQ (ServiceManager::createForThisMachine (c.probe)->getKindName(), c.expected);
    }

    // Compares the default path as text only, because whether it exists depends on the machine
    // that runs the test.
    EXPECT_EQ (ServiceManager::getSystemdProbe().getFullPathName(), "/run/systemd/system");
}

namespace
{
/** The words of the "Command Line:" systemd's unit dump shows, each bare or in double
    quotes with backslash escapes, as a shell reads them. */
juce::StringArray systemdArguments (const juce::String& dump)
{
    juce::StringArray lines;
    lines.addLines (dump);
    juce::StringArray words;

    // Words of several matching lines would all end up in the one list; lines without the prefix
    // are passed over.
    for (const auto& line : lines)
    {
        if (! line.trim().startsWith ("Command Line: "))
            continue;

        const auto commandLine = line.trim().fromFirstOccurrenceOf ("Command Line: ", false, false);
        auto p = commandLine.getCharPointer();

        // One pass takes a blank or a whole word. For example /opt/x "a b" "c\"d" gives the three
        // words /opt/x, a b and c"d.
        while (! p.isEmpty())
        {
            if (*p == ' ')
            {
                ++p;
                continue;
            }

            juce::String word;
            // A quote opens a quoted word only as its first character; further on in a bare word
            // it is an ordinary character.
            const bool quoted = *p == '"';

            if (quoted)
                ++p;

            // A quoted word runs over blanks to its closing quote, a bare one to the next blank.
            // The test for the end comes first, so a word without its closing quote stops there
            // too.
            while (! p.isEmpty() && (quoted ? *p != '"' : *p != ' '))
            {
                // Drops the backslash and lets the line below take the next character as it is, so
                // an escaped quote does not end the word.
                if (*p == '\\')
                    ++p;

                word += p.getAndAdvance();
            }

            if (quoted && ! p.isEmpty())
                ++p;

            // Added even when empty, so that "" counts as an argument of its own.
            words.add (word);
        }
    }

    return words;
}
} // namespace

TEST (SystemdUnitText, VerifiesAndHoldsTheRegistrationWhateverItsCharacters)
{
    kestro::test::Sandbox sandbox;
    // Blanks, specifier and variable signs in the path, quotes and backslashes in the arguments.
    const auto program = placeProgram (sandbox, "Kestro Installer %n $HOME");

    ServiceManager::Config base;
    base.name = "KestroCorvane";
    base.displayName = "Kestro Corvane Service";
    base.description = "Provides privileged installation capabilities for Kestro products";
    // The path holds blanks, so without the quotes it would split into several words.
    base.commandLine = program.getFullPathName().quoted();

    struct Case
    {
        const char* what;
        std::function<void (ServiceManager::Config&)> change;
    };

    const Case cases[] = {
        { "the registration the program makes", [] (auto&) {} },
        { "arguments of every kind",
          [&] (auto& c)
          { c.commandLine = program.getFullPathName().quoted() + R"( --mode=normal "a b" a\"b 100% $HOME ${X} c:\dir\ "")"; } },
        { "sandbox and group of the installing process",
          [] (auto& c)
          {
              c.sandbox = "/tmp/a sandbox %i";
              c.group = "kestro";
          } },
        { "started on demand only", [] (auto& c)
          { c.autoStart = false; } },
        // Each once lost its closing quote: a unit systemd refuses, two arguments merged,
        // a ";" taken for a command separator.
        { "an argument ending in a quote", [&] (auto& c)
          { c.commandLine = program.getFullPathName().quoted() + R"( "a"")"; } },
        { "two arguments ending in a quote", [&] (auto& c)
          { c.commandLine = program.getFullPathName().quoted() + R"( "a"" "b"")"; } },
        { "a separator between arguments ending in a quote", [&] (auto& c)
          { c.commandLine = program.getFullPathName().quoted() + R"( "a"" " ; /usr/bin/id" "b"")"; } },
        { "quotes and signs at both ends", [&] (auto& c)
          { c.commandLine = program.getFullPathName().quoted() + R"( ""a" "'b'" "%" "$" "c\" " ")"; } },
        { "a description over lines, display name with a sign", [] (auto& c)
          {
              c.description = "first line\nsecond \"line\" 50%";
              c.displayName = "Corvane 100% \"ready\"";
          } },
    };

    const auto analyze = juce::File ("/usr/bin/systemd-analyze");

    if (! analyze.existsAsFile())
        std::cout << "[ SKIPPED  ] systemd-analyze is not installed (scripts/bootstrap installs it): unit texts are not verified\n";

    // The unit must keep the name KestroCorvane.service in each case, so the number goes into the
    // folder and not into the file name.
    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A copy, so that a change made by one case does not reach the next.
        auto config = base;
        c.change (config);

        juce::String text;
        ASSERT_TRUE (SystemdUnit::write (config, text).wasOk());

        // A new config for each case: a value the text fails to carry shows up as the default and
        // not as a leftover.
        ServiceManager::Config read;
        ASSERT_TRUE (SystemdUnit::read (text, read)) << text;
        EXPECT_EQ (read.name, config.name);
        EXPECT_EQ (read.displayName, config.displayName);
        EXPECT_EQ (read.description, config.description);
        EXPECT_EQ (read.commandLine, config.commandLine);
        EXPECT_EQ (read.autoStart, config.autoStart);
        EXPECT_EQ (read.sandbox, config.sandbox);
        EXPECT_EQ (read.group, config.group);

        if (! analyze.existsAsFile())
            continue;

        // systemd itself reads the unit: a bad setting, a quoting slip or an executable it
        // cannot find at the path it took from ExecStart= fails the check.
        const auto unit = sandbox.root().getChildFile ("verify" + juce::String (index++)).getChildFile ("KestroCorvane.service");
        unit.getParentDirectory().createDirectory();
        ASSERT_TRUE (unit.replaceWithText (text));
        const auto run = kestro::test::Subprocess::run ({ analyze.getFullPathName(), "verify", "--man=no", unit.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output << "\n"
                                    << text;
        // The check can print warnings and still exit with 0, so the output has to be empty as
        // well.
        EXPECT_EQ (run.output.trim(), "") << text;

        // Its dump of the unit shows the argument vector it took, before variables are
        // expanded: "$$" stands for one "$" there.
        auto expected = ServiceManager::splitCommandLine (config.commandLine);
        // Starts at 1 because the program's path, which holds $HOME itself, is expected with a
        // single "$". An argument $HOME is expected as $$HOME.
        for (int i = 1; i < expected.size(); ++i)
            expected.set (i, expected[i].replace ("$", "$$"));

        // Running through env sets the debug level for this one process and leaves the test's own
        // environment alone.
        const auto dump = kestro::test::Subprocess::run ({ "/usr/bin/env", "SYSTEMD_LOG_LEVEL=debug", analyze.getFullPathName(), "verify", "--man=no", unit.getFullPathName() });
        EXPECT_EQ (systemdArguments (dump.output), expected) << text;
    }
}

TEST (SystemdUnitText, RefusesWhatAUnitCannotHold)
{
    struct Case
    {
        const char* what;
        const char* name;
        const char* displayName;
        const char* commandLine;
    };

    // A unit is read line by line, so a raw line break would make the rest of a value a setting or
    // section of its own, here ExecStartPre= or [Service]. A backslash at the end of a line would
    // join the following line to it.
    const Case cases[] = {
        { "a line break in an argument", "Svc", "Svc", "\"/opt/x\" \"a\nExecStartPre=/bin/sh\"" },
        { "a line break in the display name", "Svc", "Svc\n[Service]", "\"/opt/x\"" },
        { "a display name ending in a backslash", "Svc", "Svc\\", "\"/opt/x\"" },
        { "a quote in the executable's path", "Svc", "Svc", R"("/opt/a\"b")" },
        { "a backslash in the executable's path", "Svc", "Svc", R"(/opt/a\b)" },
        { "a single quote in the executable's path", "Svc", "Svc", R"("/opt/a'b")" },
        // systemd runs an executable from an absolute path only.
        { "a path from the home folder", "Svc", "Svc", R"("~/corvane")" },
        { "a relative path", "Svc", "Svc", R"("opt/corvane")" },
        { "a bare name", "Svc", "Svc", "corvane" },
        { "no command", "Svc", "Svc", "   " },
        { "a bad name", "../Svc", "Svc", "\"/opt/x\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ServiceManager::Config config;
        config.name = c.name;
        config.displayName = c.displayName;
        config.commandLine = c.commandLine;
        juce::String text;
        // Prints the text when a config is accepted by mistake, to show what would have been
        // written.
        EXPECT_TRUE (SystemdUnit::write (config, text).failed()) << text;
    }

    // A unit larger than the manager reads back could never be queried or deleted.
    ServiceManager::Config config;
    config.name = "Svc";
    config.commandLine = "/opt/x";
    juce::String text;

    // Takes each free text in turn, since both count towards the size of the same unit.
    for (auto* longText : { &config.displayName, &config.description })
    {
        *longText = juce::String::repeatedString ("x", (int) SystemdUnit::maxBytes / 4);
        // A quarter of the limit leaves room for the rest of the unit.
        EXPECT_TRUE (SystemdUnit::write (config, text).wasOk());
        *longText = juce::String::repeatedString ("x", (int) SystemdUnit::maxBytes);
        // A text as long as the limit cannot fit, because the unit's other lines come on top of
        // it.
        EXPECT_TRUE (SystemdUnit::write (config, text).failed());
        // Emptied again so that the next field is measured alone.
        longText->clear();
    }
}

namespace
{
class SystemdServiceManagerTest : public ::testing::Test
{
protected:
    // Sets neither sandbox nor group, so what a unit holds for them has to come from elsewhere
    // than this config.
    ServiceManager::Config config (const juce::String& name) const
    {
        ServiceManager::Config c;
        c.name = name;
        c.displayName = "Test " + name;
        c.commandLine = program.getFullPathName().quoted() + " --mode=normal";
        return c;
    }

    kestro::test::Sandbox sandbox;
    SystemctlStandIn systemctl { sandbox };
    SystemdServiceManager manager { systemctl.getUnitFolder() };
    juce::File program = placeProgram (sandbox, "test-service");
};
} // namespace

TEST_F (SystemdServiceManagerTest, OperationsMapToSystemctlWithTheSameErrorNumbers)
{
    const auto show = SystemctlStandIn::showCall ("Svc.service");
    // Shared by the operations below, which capture it by reference; each one that checks it first
    // calls the manager to fill it.
    ServiceManager::Status status;

    struct Case
    {
        const char* what;
        // Stored here and run later in the loop, so building the table calls nothing.
        std::function<int()> operation;
        // Operations that also check the state return 0 when everything holds and -1 otherwise, so
        // that they fit the same column.
        int expected;
        juce::StringArray calls;
    };

    // The cases form one history of a single service and must stay in this order. Deleting the
    // running service removes its unit, yet its process lives on: queries still answer, while
    // creating or deleting again gives 1072. Only the later stop ends the process; after it the
    // query gives 1060 and the name can be created again. An empty list of calls means that the
    // answer came without asking systemctl, as when the service is created twice.
    const Case cases[] = {
        { "query before create", [&]
          { return manager.query ("Svc", status); },
          1060,
          { show } },
        { "create with an empty command line", [&]
          {
              // A command line of blanks is refused before systemctl is called, hence the empty
              // list.
              auto c = config ("Svc");
              c.commandLine = " ";
              return manager.create (c);
          },
          87,
          {} },
        { "create", [&]
          { return manager.create (config ("Svc")); },
          0,
          { show, "daemon-reload", "enable -- Svc.service" } },
        { "create twice", [&]
          { return manager.create (config ("Svc")); },
          1073,
          {} },
        { "stop a stopped service", [&]
          { return manager.stop ("Svc", status); },
          1062,
          { show } },
        { "start", [&]
          { return manager.start ("Svc", status); },
          0,
          { show, "start -- Svc.service", show } },
        { "running", [&]
          { return manager.query ("Svc", status) == 0 && status.state == ServiceManager::State::running && status.pid == 4242 ? 0 : -1; },
          0,
          { show } },
        { "start twice", [&]
          { return manager.start ("Svc", status); },
          1056,
          { show } },
        { "description", [&]
          { return manager.setDescription ("Svc", "What it does"); },
          0,
          { "daemon-reload" } },
        { "delete while running: disabled and its unit gone", [&]
          { return manager.remove ("Svc"); },
          0,
          { "disable -- Svc.service", "daemon-reload" } },
        { "a deleted service cannot be opened", [&]
          { return manager.open ("Svc", ServiceManager::Rights::query); },
          1060,
          {} },
        { "but still answers while its process runs", [&]
          { return manager.query ("Svc", status) == 0 && status.state == ServiceManager::State::running ? 0 : -1; },
          0,
          { show } },
        { "create while the old process lives", [&]
          { return manager.create (config ("Svc")); },
          1072,
          { show } },
        { "delete twice", [&]
          { return manager.remove ("Svc"); },
          1072,
          { show } },
        { "stop the deleted service, without waiting for it", [&]
          { return manager.stop ("Svc", status) == 0 && status.state == ServiceManager::State::stopPending ? 0 : -1; },
          0,
          { show, "stop --no-block -- Svc.service" } },
        { "gone with its process", [&]
          { return manager.query ("Svc", status); },
          1060,
          { show } },
        { "create on demand: not enabled", [&]
          {
              // Without autoStart the enable call is left out. This registration is also the one
              // read back after the loop.
              auto c = config ("Svc");
              c.autoStart = false;
              return manager.create (c);
          },
          0,
          { show, "daemon-reload" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.operation(), c.expected);
        // Taking the calls also empties the record, so each case is compared with its own calls
        // alone. The operation above therefore has to run first.
        EXPECT_EQ (systemctl.takeCalls(), c.calls);
    }

    // Reads what the last case stored, to show that the start setting and the command line survive
    // in the unit.
    ServiceManager::Config stored;
    ASSERT_EQ (manager.queryConfig ("Svc", stored), 0);
    EXPECT_FALSE (stored.autoStart);
    EXPECT_EQ (stored.commandLine, config ("Svc").commandLine);
}

TEST_F (SystemdServiceManagerTest, UnitIsRootsAndCarriesTheSettingsNotTheStartersEnvironment)
{
    const auto previousGroup = juce::SystemStats::getEnvironmentVariable ("KESTRO_GROUP", {});
    // The group at the time of creation is the one the unit must keep. It is changed again before
    // the start, so a value taken too late would show as users-of-the-caller.
    setenv ("KESTRO_GROUP", "kestro-at-install", 1);
    ASSERT_EQ (manager.create (config ("Env")), 0);
    setenv ("KESTRO_GROUP", "users-of-the-caller", 1);
    // Present in the caller's environment while systemctl is started; the exact comparison at the
    // end of the test would reveal it.
    setenv ("KESTRO_TEST_SECRET", "must-not-pass", 1);

    ServiceManager::Status status;
    ASSERT_EQ (manager.start ("Env", status), 0);
    unsetenv ("KESTRO_TEST_SECRET");

    // An empty previous value is treated as unset, as the lookup above returns an empty text for
    // both.
    if (previousGroup.isEmpty())
        unsetenv ("KESTRO_GROUP");
    else
        setenv ("KESTRO_GROUP", previousGroup.toRawUTF8(), 1);

    const auto unit = manager.getUnitFile ("Env");
    const auto info = kestro::platform::FileInfo::of (unit);
    EXPECT_EQ (info.mode, 0644);

    // Only a process running as root creates files that belong to root, so other users skip this
    // check.
    if (kestro::test::isRoot())
        EXPECT_EQ (info.ownerId, 0);

    juce::StringArray lines;
    lines.addLines (unit.loadFileAsString());

    // The comparison is with whole lines, so a setting with anything added to it would not match.
    for (const auto* wanted : { "Type=notify", "Restart=on-failure", "WantedBy=multi-user.target" })
        EXPECT_TRUE (lines.contains (wanted)) << wanted;

    // The argument appears in quotes although the config gave it bare.
    EXPECT_TRUE (lines.contains ("ExecStart=" + program.getFullPathName().quoted() + " \"--mode=normal\""));
    EXPECT_TRUE (lines.contains ("Environment=\"PATH=/usr/sbin:/usr/bin:/sbin:/bin\" \"LANG=C.UTF-8\" \"KESTRO_SANDBOX="
                                 + sandbox.root().getFullPathName() + "\" \"KESTRO_GROUP=kestro-at-install\""))
        << lines.joinIntoString ("\n");

    // systemctl itself gets a fixed environment, and no shell runs it.
    auto environment = systemctl.environmentOf ("start");
    // These are variables a shell sets for itself when it starts, not ones handed to it. Only
    // these exact values are removed: a working folder other than / would stay in the list and
    // fail the comparison.
    environment.removeString ("PWD=/");
    // The count differs between shells, so both 0 and 1 are accepted.
    environment.removeString ("SHLVL=0");
    environment.removeString ("SHLVL=1");
    environment.removeString ("_=/usr/bin/env");
    // Compares the whole list, so one variable too many fails as surely as a missing one.
    EXPECT_EQ (environment, kestro::test::SystemctlStandIn::calls ({ "LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SYSTEMD_COLORS=0", "SYSTEMD_PAGER=" }));
}

TEST_F (SystemdServiceManagerTest, FailingOrMissingSystemctlIsAnError)
{
    ServiceManager::Status status;

    // A registration systemd refused leaves no unit behind.
    systemctl.failWith ("enable");
    EXPECT_EQ (manager.create (config ("Svc")), ServiceManager::internalError);
    EXPECT_FALSE (manager.getUnitFile ("Svc").exists());
    // The second daemon-reload follows the failed enable: with the unit file gone, systemd has to
    // read its units again to forget the service.
    EXPECT_EQ (systemctl.takeCalls(), kestro::test::SystemctlStandIn::calls ({ SystemctlStandIn::showCall ("Svc.service"), "daemon-reload", "enable -- Svc.service", "daemon-reload" }));

    // Created on demand, the service needs no enable call, so the failure set above does not get
    // in its way.
    auto demand = config ("Svc");
    demand.autoStart = false;
    ASSERT_EQ (manager.create (demand), 0);
    systemctl.failWith ("start");
    EXPECT_EQ (manager.start ("Svc", status), ServiceManager::internalError);

    // The start refuses what root must not run before systemd is asked.
    kestro::platform::FileInfo::setMode (program, 0757);
    // Drops the calls made so far, among them the failed start above, which would otherwise be
    // taken for one made by the refused start below.
    systemctl.takeCalls();
    EXPECT_EQ (manager.start ("Svc", status), ServiceManager::accessDenied);
    EXPECT_FALSE (systemctl.takeCalls().contains ("start -- Svc.service"));
    // The service is still registered and only its program is gone, which has an error of its own.
    program.deleteFile();
    EXPECT_EQ (manager.start ("Svc", status), ServiceManager::fileNotFound);

    // Comes last, because from here on the manager has no systemctl to ask. The query must report
    // that as an error and not as a service that does not exist.
    systemctl.removeFromPath();
    EXPECT_EQ (manager.query ("Svc", status), ServiceManager::internalError);
}
