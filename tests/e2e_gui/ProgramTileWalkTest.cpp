// The real program with the demo catalog and its real service in a sandbox, off the usual road: a
// double-click on a tile's button, a trial, a program killed while its install runs, an installer
// that leaves an older version than the catalog offers. What the tiles say is read from the
// program's trace, what the user reads from its alerts; every step is photographed.
#include "ProgramCatalog.h"
#include "ProgramLayout.h"
#include "backend/BackendFacade.h"
#include "backend/ProductJob.h"
#include "backend/StateStore.h"
#include "gui/dialogs/AlertModal.h"
#include "shared/ProductFolders.h"
#include "support/DemoCatalog.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <csignal>

using kestro::test::CatalogScreen;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::ProgramDriver;
using kestro::test::tileStatus;
using kestro::test::waitForStatus;
using Status = ProductTileState::Status;

namespace
{
constexpr int installTimeoutMs = 150000; // download, the service's run and the plug-in scan, under ASan on a busy machine
constexpr int startTimeoutMs = 60000; // the window shows once the service is set up, which a loaded machine makes slow
constexpr int followMs = 20000; // what follows at once on the screen, given time only to catch a hang

const std::initializer_list<int> busy { Status::queued, Status::downloading, Status::installing };

class ProgramTileWalk : public kestro::test::DemoProgramTest
{
protected:
    /** Starts the program signed in, with the catalog drawn and the product's tile as listed. */
    void startSignedIn (ProgramDriver& program, int productId, int listedStatus)
    {
        ASSERT_TRUE (ProgramDriver::storeSignIn (server.issueTokens ("demo")));
        ASSERT_TRUE (program.start().wasOk());
        ASSERT_TRUE (program.waitForWindow (startTimeoutMs)) << program.output();
        ASSERT_TRUE (program.waitForTrace ("screen catalog", 90000)) << program.traceText();
        // The tiles know their states before the window shows them: the first shot waits for that.
        ASSERT_TRUE (program.waitForTrace ("catalog drawn", startTimeoutMs)) << program.traceText();
        ASSERT_TRUE (waitForStatus (program, productId, { listedStatus }, followMs)) << program.traceText();
    }

    /** How often the product's tile has shown an install at work so far. */
    static int busyShown (const ProgramDriver& program, int productId)
    {
        int shown = 0;

        for (const auto status : busy)
            shown += program.countTrace ("tile " + juce::String (productId) + " " + ProductTileState::statusName (status));

        return shown;
    }

    /** Waits until the install that a click after `busyShownBefore` started has run its course:
        installed, or no longer busy. A small install may be over by the first look, so its having
        been busy is read from the tile's history rather than from its latest state. */
    static int waitForInstallToEnd (const ProgramDriver& program, int productId, int busyShownBefore)
    {
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return busyShown (program, productId) > busyShownBefore; },
                                              kestro::test::hangMs))
            << program.traceText();
        kestro::test::pumpUntil ([&]
                                 { return ! ProductTileState::isBusyStatus (tileStatus (program, productId)); },
                                 installTimeoutMs);
        return tileStatus (program, productId);
    }

    /** Where the close button of an alert lies in the program's window. */
    static juce::Point<int> alertClose()
    {
        kestro::gui::AlertModal alert ("Any text");
        alert.setBounds (0, 0, kestro::test::ProgramLayout::windowWidth, kestro::test::ProgramLayout::windowHeight);
        return alert.getLocalArea (&alert.getCloseButton(), alert.getCloseButton().getLocalBounds()).getCentre();
    }

    CatalogScreen& catalogScreen()
    {
        if (screen == nullptr)
        {
            screen = std::make_unique<CatalogScreen> (server);
            screen->show (ProductFiltersModel::TypeFilter::all);
        }

        return *screen;
    }

    void TearDown() override
    {
        screen.reset();
        DemoProgramTest::TearDown();
    }

    std::unique_ptr<CatalogScreen> screen;
};

/** The active install record of the product in the state file as the program left it. */
juce::var storedInstallRecord (int productId)
{
    juce::String text;

    if (backend::readCompressedTextFile (backend::BackendFacade::getStateFile(), text).failed())
        return {};

    const auto state = juce::JSON::parse (text);

    if (const auto* active = state["jobs"]["active"].getArray())
        for (const auto& record : *active)
            if ((int) record["productId"] == productId && record["type"] == juce::var ("install"))
                return record;

    return {};
}
} // namespace

TEST_F (ProgramTileWalk, ADoubleClickOnInstallInstalls)
{
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramTileWalk");
    startSignedIn (program, DemoCatalog::charlie, Status::available);
    program.shot ("01-before-double-click");

    // Two clicks 120 ms apart, as a person double-clicks: the button turns into "Cancel" under
    // the pointer after the first.
    const auto button = catalogScreen().at (catalogScreen().tile (DemoCatalog::charlie).getMainButton());
    const auto busyBefore = busyShown (program, DemoCatalog::charlie);
    ProgramDriver::runTool ({ "xdotool", "mousemove", "--window", program.getWindowId(), juce::String (button.x), juce::String (button.y) });
    kestro::test::pumpFor (250);
    ProgramDriver::runTool ({ "xdotool", "click", "--repeat", "2", "--delay", "120", "1" });

    EXPECT_EQ (waitForInstallToEnd (program, DemoCatalog::charlie, busyBefore), Status::installed) << program.traceText();
    kestro::test::pumpFor (500);
    program.shot ("02-double-clicked-installed");
    EXPECT_EQ (program.countTrace ("tile " + juce::String (DemoCatalog::charlie) + " " + ProductTileState::statusName (Status::available)), 1) << program.traceText();
    EXPECT_EQ (program.countTrace ("alert"), 0) << program.traceText();
    EXPECT_EQ (program.closeWindow(), 0) << program.output();
}

TEST_F (ProgramTileWalk, ATrialInstallShowsTheTrialInstalledAndUnlocksItsPacks)
{
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramTileWalk");
    startSignedIn (program, DemoCatalog::bravo, Status::notOwned);
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::bravoPresets, { Status::requiresInstrument }, followMs)) << program.traceText();
    program.shot ("03-before-trial");

    const auto busyBefore = busyShown (program, DemoCatalog::bravo);
    program.click (catalogScreen().at (catalogScreen().tile (DemoCatalog::bravo).getMainButton()));
    EXPECT_EQ (waitForInstallToEnd (program, DemoCatalog::bravo, busyBefore), Status::installed) << program.traceText();
    // Its owned preset pack can be installed now, with no refresh.
    EXPECT_TRUE (waitForStatus (program, DemoCatalog::bravoPresets, { Status::available }, followMs)) << program.traceText();
    kestro::test::pumpFor (500);
    program.shot ("04-trial-installed");
    program.click (catalogScreen().filter (FiltersView::sounds));
    kestro::test::pumpFor (500);
    program.shot ("04b-trial-packs-unlocked");
    EXPECT_EQ (program.countTrace ("load products"), 1) << program.traceText();
    EXPECT_EQ (program.closeWindow(), 0) << program.output();
}

TEST_F (ProgramTileWalk, AnInstallOfUnknownOutcomeShowsWhatIsOnTheDisk)
{
    // The program is killed while the service runs the installer, which then finishes; the
    // service is started again, so it can't tell how the run went. The scan finds the product
    // at the version the install was for: it was installed, and nothing needs saying.
    const auto zip = kestro::test::slowInstallerZip (sandbox.root().getChildFile ("scratch"), "Charlie Keys", "CharlieKeys", 3000);
    ASSERT_FALSE (zip.empty());
    server.script ("/files/Charlie+Setup.zip", FakeAccountServer::Reply::bytes (200, zip));
    const auto installed = kestro::install::programFilesFolderFor ("CharlieKeys").getChildFile ("unins000.exe");

    {
        ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramTileWalk");
        startSignedIn (program, DemoCatalog::charlie, Status::available);
        program.click (catalogScreen().at (catalogScreen().tile (DemoCatalog::charlie).getMainButton()));
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return storedInstallRecord (DemoCatalog::charlie)["runKey"].isString(); },
                                              installTimeoutMs))
            << program.traceText();
        program.shot ("05-killed-while-installing");
        ASSERT_NE (program.quitWith (SIGKILL), -1);
    }

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return installed.existsAsFile(); },
                                          installTimeoutMs));
    ProgramDriver::stopService();
    sandbox.root().getChildFile ("trace.txt").deleteFile();

    ProgramDriver again (sandbox.root(), server.baseUrl(), "ProgramTileWalk");
    ASSERT_TRUE (again.start().wasOk());
    ASSERT_TRUE (again.waitForWindow (startTimeoutMs)) << again.output();
    ASSERT_TRUE (again.waitForTrace ("screen catalog", 90000)) << again.traceText();

    // The tile shows what the disk holds, with no refresh, and the record is settled as installed.
    EXPECT_TRUE (waitForStatus (again, DemoCatalog::charlie, { Status::installed }, followMs)) << again.traceText();
    EXPECT_TRUE (kestro::test::pumpUntil ([]
                                          { return ! storedInstallRecord (DemoCatalog::charlie).isObject(); },
                                          followMs));
    kestro::test::pumpFor (500);
    again.shot ("06-unknown-outcome-installed");
    EXPECT_EQ (again.countTrace ("alert"), 0) << again.traceText();
    EXPECT_EQ (again.countTrace ("notice"), 0) << again.traceText();
    EXPECT_EQ (again.countTrace ("load products"), 1) << again.traceText();
    EXPECT_EQ (again.closeWindow(), 0) << again.output();
}

TEST_F (ProgramTileWalk, AnInstallThatLeavesAnOlderVersionSaysSoAndTheUpdateTakes)
{
    // Echo's installer puts 2.0.0 in place where the catalog offers 2.1.0, and 2.1.0 over it.
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramTileWalk");
    startSignedIn (program, DemoCatalog::echo, Status::available);
    const auto button = catalogScreen().at (catalogScreen().tile (DemoCatalog::echo).getMainButton());
    const juce::String notice ("notice Echo Synth\\n\\nInstalled v2.0.0; v2.1.0 is available.");

    auto busyBefore = busyShown (program, DemoCatalog::echo);
    program.click (button);
    EXPECT_EQ (waitForInstallToEnd (program, DemoCatalog::echo, busyBefore), Status::update) << program.traceText();
    ASSERT_TRUE (program.waitForTrace (notice, followMs)) << program.traceText();
    kestro::test::pumpFor (500);
    program.shot ("07-older-version-installed");
    ASSERT_TRUE (program.clickAndWaitForTrace (alertClose(), "overlay cleared")) << program.traceText();

    busyBefore = busyShown (program, DemoCatalog::echo);
    program.click (button);
    EXPECT_EQ (waitForInstallToEnd (program, DemoCatalog::echo, busyBefore), Status::installed) << program.traceText();
    kestro::test::pumpFor (1000);
    program.shot ("08-update-taken");
    EXPECT_EQ (program.countTrace ("notice"), 1) << program.traceText();
    EXPECT_EQ (program.countTrace ("alert"), 0) << program.traceText();
    EXPECT_EQ (program.closeWindow(), 0) << program.output();
}
