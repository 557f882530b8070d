// The real program killed (SIGKILL, as an out-of-memory kill or a session's end does it) under
// Xvfb against the demo account server, then started again on the same sandbox: what it had
// finished before the kill is still there, and the state file always loads.
#include "ProgramCatalog.h"
#include "ProgramLayout.h"
#include "backend/BackendFacade.h"
#include "backend/LeftoverWork.h"
#include "backend/StateStore.h"
#include "backend/ZipExtraction.h"
#include "gui/settings/UserSettings.h"
#include "shared/ProductFolders.h"
#include "support/DemoCatalog.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using kestro::test::CatalogScreen;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::ProgramDriver;
using kestro::test::ProgramLayout;
using kestro::test::tileStatus;
using kestro::test::waitForStatus;
using Status = ProductTileState::Status;

namespace
{
constexpr int installTimeoutMs = 150000; // download, the service's run and the plug-in scan, under ASan on a busy machine
constexpr int startTimeoutMs = 60000; // the window shows once the service is set up, which a loaded machine makes slow

/** The state file's document as the program left it; read without a store, which saves as it goes. */
juce::var storedState()
{
    juce::String text;
    return backend::readCompressedTextFile (backend::BackendFacade::getStateFile(), text).wasOk() ? juce::JSON::parse (text) : juce::var();
}

/** The records of a list of the stored state ("downloads", or "history" of the jobs) for a product. */
juce::Array<juce::var> recordsOf (const juce::var& list, int productId)
{
    juce::Array<juce::var> found;

    if (auto* records = list.getArray())
        for (const auto& record : *records)
            if ((int) record["productId"] == productId)
                found.add (record);

    return found;
}

juce::String historyOf (const juce::var& state, int productId)
{
    juce::StringArray entries;

    for (const auto& record : recordsOf (state["jobs"]["history"], productId))
        entries.add (record["type"].toString() + " " + record["state"].toString());

    return entries.joinIntoString (", ");
}

/** The named pipes a process holds open ("<path>_in", "<path>_out"). */
juce::Array<juce::File> pipesHeldBy (int pid)
{
    juce::Array<juce::File> pipes;

    for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
        if (const auto target = fd.getLinkedTarget(); target.getFileName().endsWith ("_in") || target.getFileName().endsWith ("_out"))
            pipes.addIfNotAlreadyThere (target);

    return pipes;
}

class ProgramKill : public kestro::test::DemoProgramTest
{
protected:
    /** The state file loads as it is, never from a damaged copy put aside. */
    void expectStateLoads() const
    {
        backend::StateStore store (backend::BackendFacade::getStateFile());
        EXPECT_TRUE (store.load().wasOk());
        EXPECT_FALSE (store.getCorruptFile().exists()) << "the state file was damaged";
        EXPECT_TRUE (storedState().isObject());
    }

    /** Starts the program signed in, with the catalog shown and Alpha ready to be installed. */
    void startWithAlphaListed (ProgramDriver& program)
    {
        ASSERT_TRUE (ProgramDriver::storeSignIn (server.issueTokens ("demo")));
        ASSERT_TRUE (program.start().wasOk());
        ASSERT_TRUE (program.waitForWindow (startTimeoutMs)) << program.output();
        ASSERT_TRUE (program.waitForTrace ("screen catalog", 90000)) << program.traceText();
        ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::available }, 20000)) << program.traceText();
    }

    /** Kills the program killAfterMs from now or, for 0, the moment the service started the
        installer; photographed just before. */
    static void killAt (ProgramDriver& program, int killAfterMs, const std::function<bool()>& installerStarted, const juce::String& moment)
    {
        if (killAfterMs == 0)
            ASSERT_TRUE (kestro::test::pumpUntil (installerStarted, installTimeoutMs)) << program.traceText();
        else
            kestro::test::pumpFor (killAfterMs);

        program.shot (moment + "-1-killed");
        ASSERT_NE (program.quitWith (SIGKILL), -1);
    }
};

class ProgramKillDuringInstall : public ProgramKill,
                                 public ::testing::WithParamInterface<int>
{
};

class ProgramKillAtAMomentOfAnInstall : public ProgramKill,
                                        public ::testing::WithParamInterface<int>
{
};

/** A pack of Alpha and how long after the click on its Install the program is killed; 0: the
    moment the service starts the pack's installer. */
struct PackKill
{
    int pack;
    int killAfterMs;
};

void PrintTo (const PackKill& kill, std::ostream* os)
{
    *os << "product " << kill.pack << " killed " << kill.killAfterMs << " ms after the click";
}

class ProgramKillAtAMomentOfAPackInstall : public ProgramKill,
                                           public ::testing::WithParamInterface<PackKill>
{
};

juce::String installerLogText (const juce::File& sandbox)
{
    return sandbox.getChildFile ("installer-log.jsonl").loadFileAsString();
}
} // namespace

TEST_F (ProgramKill, AnInstallAndASettingsChangeSurviveIt)
{
    // Layouts built here, before the program writes its own settings into the sandbox.
    const auto at = ProgramLayout::make (server.baseUrl());
    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);
    sandbox.kind ("userAppData").getChildFile ("Kestro/Kestro Installer/Data/props.kestro").deleteFile();
    const auto trace = [] (const ProgramDriver& p)
    { return p.traceText(); };

    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramKill");
    ASSERT_TRUE (kestro::test::startAndSignIn (program, *at));
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 90000)) << trace (program);
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::available }, 10000)) << trace (program);

    const auto clicked = juce::Time::getMillisecondCounter();
    program.click (screen.at (screen.tile (DemoCatalog::alpha).getMainButton()));
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::installed }, installTimeoutMs)) << trace (program);
    std::printf ("install from the click to the tile's installed status: %u ms\n", juce::Time::getMillisecondCounter() - clicked);

    // A quick-install format turned off in the settings dialog, which is then closed.
    ASSERT_TRUE (program.clickAndWaitForTrace (at->settings, "dialog Settings")) << trace (program);
    ASSERT_TRUE (at->standaloneTicked (true) (program.shotWhen ("01-settings", ProgramLayout::dialogOpen (at->settingsClose))));
    ASSERT_TRUE (program.clickAndWaitToShow (at->standalone, "02-standalone-off", at->standaloneTicked (false)));
    ASSERT_TRUE (program.clickAndWaitForTrace (at->settingsClose, "overlay cleared")) << trace (program);

    ASSERT_NE (program.quitWith (SIGKILL), -1);

    // What the kill left: the download's and the install's history, the scan; the download's
    // record went with its installer once the install had succeeded.
    const auto left = storedState();
    EXPECT_EQ (historyOf (left, DemoCatalog::alpha), "download completed, install completed") << juce::JSON::toString (left);
    EXPECT_TRUE (recordsOf (left["downloads"], DemoCatalog::alpha).isEmpty());
    EXPECT_TRUE (left["scans"]["latest"].isObject());
    EXPECT_EQ (ProgramLayout::readSettings (sandbox.root())["install-standalone"], juce::var (false));
    expectStateLoads();

    // What a program killed while downloading and installing leaves: a partial download, whose
    // lock went with the program, and an unpacked archive.
    const auto partial = backend::LeftoverWork::partialFileFor (kestro::gui::UserSettings().getDownloadDirectory().getChildFile ("Bravo+Setup.zip"));
    const auto unpacked = backend::extractionFolderRoot().getChildFile ("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE (partial.replaceWithText ("half a download"));
    ASSERT_TRUE (unpacked.getChildFile ("Setup.exe").create().wasOk());

    // Started again: Alpha shows installed from the stored scan, with no new scan; what the kill
    // left is gone.
    {
        sandbox.root().getChildFile ("trace.txt").deleteFile();
        ProgramDriver again (sandbox.root(), server.baseUrl(), "ProgramKill");
        ASSERT_TRUE (again.start().wasOk());
        ASSERT_TRUE (again.waitForWindow (startTimeoutMs)) << again.output();
        ASSERT_TRUE (again.waitForTrace ("screen catalog", 90000)) << trace (again);
        EXPECT_TRUE (waitForStatus (again, DemoCatalog::alpha, { Status::installed }, 20000)) << trace (again);
        EXPECT_EQ (again.countTrace ("load products and scan"), 0) << trace (again);
        EXPECT_EQ (again.countTrace ("load products"), 1) << trace (again);
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return ! partial.exists() && ! unpacked.exists(); },
                                              10000));
        EXPECT_EQ (again.closeWindow(), 0) << again.output();
    }

    EXPECT_EQ (historyOf (storedState(), DemoCatalog::alpha), "download completed, install completed");
    EXPECT_EQ (ProgramLayout::readSettings (sandbox.root())["install-standalone"], juce::var (false)) << "the program kept the stored choice";
    expectStateLoads();
}

TEST_F (ProgramKill, TheScanWorkersPipesStayInTheSandboxAndGoAtTheNextStart)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the VST3 fixtures were not built";

    // A plug-in of a product's name that never loads holds the start's scan, and with it the
    // worker's pipes.
    const auto hang = kestro::test::Vst3Fixtures::make (sandbox.kind ("vst3"), "Alpha", kestro::test::Vst3Fixtures::Variant::hang);
    ASSERT_TRUE (hang.exists());
    juce::Array<juce::File> pipes;

    {
        ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramKill");
        ASSERT_TRUE (ProgramDriver::storeSignIn (server.issueTokens ("demo")));
        ASSERT_TRUE (program.start().wasOk());
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return (pipes = pipesHeldBy (program.getPid())).size() == 2; },
                                              startTimeoutMs))
            << program.traceText();
        ASSERT_NE (program.quitWith (SIGKILL), -1);
    }

    for (const auto& pipe : pipes)
        EXPECT_TRUE (pipe.isAChildOf (sandbox.root())) << pipe.getFullPathName() << " is outside the sandbox";

    // The next start removes what the killed one left.
    ASSERT_TRUE (hang.deleteRecursively());
    sandbox.root().getChildFile ("trace.txt").deleteFile();
    ProgramDriver again (sandbox.root(), server.baseUrl(), "ProgramKill");
    ASSERT_TRUE (again.start().wasOk());
    ASSERT_TRUE (again.waitForWindow (startTimeoutMs)) << again.output();
    ASSERT_TRUE (again.waitForTrace ("screen catalog", 90000)) << again.traceText();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! pipes[0].exists() && ! pipes[1].exists(); },
                                          10000))
        << pipes[0].getFullPathName();
    EXPECT_EQ (again.closeWindow(), 0) << again.output();
}

TEST_P (ProgramKillDuringInstall, TheStateFileAlwaysLoads)
{
    // Kill moments spread over the first seconds of the install (download, the service's run,
    // the scan), each seed at its own random point of its own slice.
    constexpr int numSeeds = 20, spanMs = 12000;
    const auto seed = GetParam();
    const auto killAfterMs = seed * spanMs / numSeeds + juce::Random (seed).nextInt (spanMs / numSeeds);

    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramKillDuringInstall");
    ASSERT_NO_FATAL_FAILURE (startWithAlphaListed (program));

    program.click (screen.at (screen.tile (DemoCatalog::alpha).getMainButton()));
    kestro::test::pumpFor (killAfterMs);
    const auto statusAtKill = tileStatus (program, DemoCatalog::alpha);
    ASSERT_NE (program.quitWith (SIGKILL), -1);

    SCOPED_TRACE ("killed " + juce::String (killAfterMs) + " ms after the click, tile status " + ProductTileState::statusName (statusAtKill));
    expectStateLoads();
}

INSTANTIATE_TEST_SUITE_P (Seeds, ProgramKillDuringInstall, ::testing::Range (0, 20));

TEST_P (ProgramKillAtAMomentOfAnInstall, TheNextStartShowsTheProductAsItIsOnTheDisk)
{
    // Alpha's installer waits before it installs, so the kills fall before its download ends,
    // about when its install is recorded, the moment the service starts the installer (0, seen
    // in the log it writes first), while it runs, and after. The service runs what it was asked
    // to whatever becomes of the program.
    constexpr int installerMs = 2000;
    const auto killAfterMs = GetParam();
    const auto installerLog = sandbox.root().getChildFile ("installer-log.jsonl");
    const auto zip = kestro::test::slowInstallerZip (sandbox.root().getChildFile ("scratch"), "Alpha", "Alpha", installerMs);
    ASSERT_FALSE (zip.empty());
    server.script ("/files/Alpha+Setup.zip", FakeAccountServer::Reply::bytes (200, zip));
    const auto onDisk = kestro::install::programFilesFolderFor ("Alpha").getChildFile ("unins000.exe");
    const auto moment = juce::String (killAfterMs).paddedLeft ('0', 5) + "ms";
    const auto suite = "ProgramKillAtAMomentOfAnInstall";
    SCOPED_TRACE ("killed " + juce::String (killAfterMs) + " ms after the click");

    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);

    {
        ProgramDriver program (sandbox.root(), server.baseUrl(), suite);
        ASSERT_NO_FATAL_FAILURE (startWithAlphaListed (program));
        program.click (screen.at (screen.tile (DemoCatalog::alpha).getMainButton()));
        ASSERT_NO_FATAL_FAILURE (killAt (
            program, killAfterMs, [&]
            { return installerLog.exists(); },
            moment));
    }

    expectStateLoads();
    sandbox.root().getChildFile ("trace.txt").deleteFile();
    ProgramDriver again (sandbox.root(), server.baseUrl(), suite);
    ASSERT_TRUE (again.start().wasOk());
    ASSERT_TRUE (again.waitForWindow (startTimeoutMs)) << again.output();
    ASSERT_TRUE (again.waitForTrace ("screen catalog", 90000)) << again.traceText();

    // An install the killed program left to the service is followed to its end; a run the
    // service was asked for that no record told of would end meanwhile too.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          {
                                              const auto status = tileStatus (again, DemoCatalog::alpha);
                                              return status >= 0 && ! ProductTileState::isBusyStatus (status); },
                                          installTimeoutMs))
        << again.traceText();
    kestro::test::pumpUntil ([&]
                             { return onDisk.existsAsFile(); },
                             installerMs + 10000);
    EXPECT_TRUE (again.waitForTrace ("catalog drawn", startTimeoutMs)) << again.traceText();
    kestro::test::pumpFor (500);
    again.shot (moment + "-2-started-again");

    const auto status = tileStatus (again, DemoCatalog::alpha);
    EXPECT_EQ (status == Status::installed, onDisk.existsAsFile()) << ProductTileState::statusName (status) << "\n"
                                                                   << again.traceText();
    EXPECT_EQ (again.countTrace ("alert"), 0) << again.traceText();
    EXPECT_EQ (again.closeWindow(), 0) << again.output();
}

INSTANTIATE_TEST_SUITE_P (Moments, ProgramKillAtAMomentOfAnInstall, ::testing::Values (0, 250, 500, 1000, 2000, 5000));

TEST_P (ProgramKillAtAMomentOfAPackInstall, TheNextStartAndARefreshShowThePackAsItIsOnTheDisk)
{
    // With Alpha installed, Install on one of its packs, and the kill at a moment of that install:
    // before the expansion's installer runs, the moment the service starts it (0), while it runs
    // and after. The service runs what it was asked to whatever becomes of the program, so the
    // next start must find the pack that way. A preset pack counts as installed once its
    // instrument's preset browser lists it; the browser is opened before the next start.
    constexpr int installerMs = 1500;
    const auto [pack, killAfterMs] = GetParam();
    const bool expansion = pack == DemoCatalog::alphaBrass;
    const auto suite = "ProgramKillAtAMomentOfAPackInstall";
    const auto moment = juce::String (pack) + "-" + juce::String (killAfterMs).paddedLeft ('0', 5) + "ms";
    SCOPED_TRACE ("product " + juce::String (pack) + " killed " + juce::String (killAfterMs) + " ms after the click");

    if (expansion)
    {
        const auto zip = kestro::test::installerZip (sandbox.root().getChildFile ("scratch"), "Alpha Brass", kestro::test::jsonObject ({ { "role", "expansion" }, { "pluginName", "Alpha" }, { "contentFile", "Alpha Brass.zlq2" }, { "sleepMs", installerMs } }));
        ASSERT_FALSE (zip.empty());
        server.script ("/files/Alpha+Brass.zip", FakeAccountServer::Reply::bytes (200, zip));
    }

    const auto content = kestro::install::patchesFolderFor ("Alpha").getChildFile ("Alpha Presets");
    const auto isOnDisk = [&]
    {
        return expansion ? sandbox.kind ("commonAppData").getChildFile ("Kestro/Alpha/Content/Alpha Brass.zlq2").existsAsFile()
                         : content.findChildFiles (juce::File::findFiles, true, "*.xml").size() == 3;
    };

    // Layouts built here, before the program writes its own settings into the sandbox.
    const auto at = ProgramLayout::make (server.baseUrl());
    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);

    {
        ProgramDriver program (sandbox.root(), server.baseUrl(), suite);
        ASSERT_NO_FATAL_FAILURE (startWithAlphaListed (program));
        program.click (screen.at (screen.tile (DemoCatalog::alpha).getMainButton()));
        ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::installed }, installTimeoutMs)) << program.traceText();
        ASSERT_TRUE (waitForStatus (program, pack, { Status::available, Status::readyToInstall }, 20000)) << program.traceText();
        program.click (screen.filter (FiltersView::sounds));
        screen.show (ProductFiltersModel::TypeFilter::sounds);
        kestro::test::pumpFor (500);

        const auto runsBefore = installerLogText (sandbox.root()).length();
        program.click (screen.at (screen.tile (pack).getMainButton()));
        ASSERT_NO_FATAL_FAILURE (killAt (
            program, killAfterMs, [&]
            { return installerLogText (sandbox.root()).length() > runsBefore; },
            moment));
    }

    expectStateLoads();

    // What the service was asked before the kill has ended by now.
    kestro::test::pumpFor (expansion ? installerMs + 2000 : 2000);

    if (! expansion)
        kestro::test::openInstrumentPresetBrowser ("Alpha");

    sandbox.root().getChildFile ("trace.txt").deleteFile();
    ProgramDriver again (sandbox.root(), server.baseUrl(), suite);
    ASSERT_TRUE (again.start().wasOk());
    ASSERT_TRUE (again.waitForWindow (startTimeoutMs)) << again.output();
    ASSERT_TRUE (again.waitForTrace ("screen catalog", 90000)) << again.traceText();

    // An install the killed program left to the service is followed to its end.
    const auto showsTheDisk = [&]
    {
        const auto status = tileStatus (again, pack);
        return status >= 0 && ! ProductTileState::isBusyStatus (status) && (status == Status::installed) == isOnDisk();
    };

    EXPECT_TRUE (kestro::test::pumpUntil (showsTheDisk, installTimeoutMs))
        << ProductTileState::statusName (tileStatus (again, pack)) << ", on the disk: " << (int) isOnDisk() << "\n"
        << again.traceText();
    again.shot (moment + "-2-started-again");

    // The footer's Refresh reads the catalog and the disk again: the same.
    const auto catalogShows = again.countTrace ("screen catalog");
    ASSERT_TRUE (again.clickAndWaitForTrace (at->refresh, "dialog Plugin Scan")) << again.traceText();
    ASSERT_TRUE (again.waitForTrace ("screen catalog", 90000, catalogShows)) << again.traceText();
    kestro::test::pumpFor (500);
    again.shot (moment + "-3-refreshed");
    EXPECT_TRUE (showsTheDisk()) << ProductTileState::statusName (tileStatus (again, pack)) << ", on the disk: " << (int) isOnDisk() << "\n"
                                 << again.traceText();
    EXPECT_EQ (again.countTrace ("alert"), 0) << again.traceText();
    EXPECT_EQ (again.closeWindow(), 0) << again.output();
}

INSTANTIATE_TEST_SUITE_P (Moments,
                          ProgramKillAtAMomentOfAPackInstall,
                          ::testing::Values (PackKill { DemoCatalog::alphaBrass, 0 },
                                             PackKill { DemoCatalog::alphaBrass, 3 },
                                             PackKill { DemoCatalog::alphaBrass, 300 },
                                             PackKill { DemoCatalog::alphaBrass, 1000 },
                                             PackKill { DemoCatalog::alphaBrass, 4000 },
                                             PackKill { DemoCatalog::alphaPresets, 3 },
                                             PackKill { DemoCatalog::alphaPresets, 150 }),
                          [] (const ::testing::TestParamInfo<PackKill>& info)
                          { return std::string (info.param.pack == DemoCatalog::alphaBrass ? "Expansion" : "PresetPack") + std::to_string (info.param.killAfterMs) + "ms"; });
