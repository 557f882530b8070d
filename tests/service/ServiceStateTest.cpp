#include "service/ServiceState.h"
#include "platform/ProcessRunner.h"
#include "shared/PipeProtocol.h"

#include <gtest/gtest.h>

using backend::installer::ServiceState;
using kestro::platform::ProcessRunner;

namespace
{
/** A real process that waits until it is stopped. */
struct Sleeper
{
    Sleeper() { EXPECT_EQ (process.start (juce::File ("/bin/sleep"), { "sleep", "30" }), 0); }

    bool stopsSoon() { return process.waitForExit (3000) == ProcessRunner::WaitResult::exited; }

    ProcessRunner process;
};
} // namespace

TEST (ServiceState, cancelsOnlyTheCallersOwnInstallers)
{
    constexpr int alice = 1001, bob = 1002;
    ServiceState state;
    Sleeper aliceRun, bobRun;

    ASSERT_TRUE (state.addInstallerUnlessCancelled (alice, 7, aliceRun.process));
    ASSERT_TRUE (state.addInstallerUnlessCancelled (bob, 7, bobRun.process));

    // Alice cancels everything she runs, then by Bob's id: Bob's installer runs on.
    EXPECT_EQ (state.cancel (alice, 0), 1);
    EXPECT_TRUE (aliceRun.stopsSoon());
    EXPECT_FALSE (bobRun.process.hasExited());
    EXPECT_TRUE (state.isCancelled (alice));
    EXPECT_FALSE (state.isCancelled (bob));

    state.removeInstaller (aliceRun.process);
    EXPECT_EQ (state.cancel (alice, 7), 0);
    EXPECT_FALSE (bobRun.process.hasExited());

    // Beginning a transaction lowers only the caller's flag.
    state.cancel (bob, 12345);
    state.clearCancelled (alice);
    EXPECT_FALSE (state.isCancelled (alice));
    EXPECT_TRUE (state.isCancelled (bob));

    // A raised flag keeps new installers out, so a cancel cannot slip between start and record.
    Sleeper late;
    EXPECT_FALSE (state.addInstallerUnlessCancelled (bob, 8, late.process));
    late.process.terminateAndReap();

    // Root stops everyone's.
    state.clearCancelled (bob);
    EXPECT_EQ (state.cancel (0, 0), 1);
    EXPECT_TRUE (bobRun.stopsSoon());
    EXPECT_TRUE (state.isCancelled (alice));
    EXPECT_TRUE (state.isCancelled (bob));
    state.removeInstaller (bobRun.process);
    EXPECT_EQ (state.getNumRunningInstallers(), 0);
}

TEST (ServiceState, anInstallerEndedByRootByIdCountsAsCancelledForItsOwner)
{
    constexpr int alice = 1001;
    ServiceState state;
    Sleeper aliceRun, untouched;

    ASSERT_TRUE (state.addInstallerUnlessCancelled (alice, 7, aliceRun.process));
    ASSERT_TRUE (state.addInstallerUnlessCancelled (alice, 8, untouched.process));

    // Root's cancel by id raises only root's flag; Alice's own flag stays down.
    EXPECT_EQ (state.cancel (0, 7), 1);
    EXPECT_TRUE (aliceRun.stopsSoon());
    EXPECT_FALSE (state.isCancelled (alice));

    EXPECT_TRUE (state.removeInstaller (aliceRun.process));
    untouched.process.terminateAndReap();
    EXPECT_FALSE (state.removeInstaller (untouched.process));
}

TEST (ServiceState, remembersHowEachCallersOwnRunsEndedWithinBounds)
{
    using Kind = ServiceState::RunState::Kind;
    constexpr int alice = 1001, bob = 1002;
    ServiceState state;

    state.beginRun (alice, "job.1");
    EXPECT_EQ (state.getRunState (alice, "job.1").kind, Kind::running);
    EXPECT_EQ (state.getRunState (bob, "job.1").kind, Kind::unknown);
    EXPECT_EQ (state.getRunState (0, "job.1").kind, Kind::unknown);

    state.endRun (alice, "job.1", 3, "Installer exited with error code: 2");
    const auto ended = state.getRunState (alice, "job.1");
    EXPECT_EQ (ended.kind, Kind::ended);
    EXPECT_EQ (ended.status, 3u);
    EXPECT_EQ (ended.text, "Installer exited with error code: 2");
    EXPECT_EQ (state.getRunState (bob, "job.1").kind, Kind::unknown);

    // Only a caller's latest runs are kept, and a long text is cut.
    for (size_t i = 0; i < backend::installer::PipeLimits::endedRunsPerCaller; ++i)
        state.endRun (alice, "later." + juce::String ((int) i), 0, juce::String::repeatedString ("x", 5000));

    EXPECT_EQ (state.getRunState (alice, "job.1").kind, Kind::unknown);
    EXPECT_EQ (state.getRunState (alice, "later.0").text.length(), ServiceState::maxEndedTextChars);

    // So many callers at once: the one whose last run ended longest ago is forgotten first.
    for (int uid = 2000; uid < 2000 + (int) backend::installer::PipeLimits::endedRunsCallers; ++uid)
        state.endRun (uid, "run", 0, {});

    EXPECT_EQ (state.getRunState (alice, "later.1").kind, Kind::unknown);
    EXPECT_EQ (state.getRunState (2000, "run").kind, Kind::ended);
}
