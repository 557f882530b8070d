// The real program with the demo catalog and its real service in a sandbox: an instrument, a
// preset pack and an expansion pack installed and uninstalled from the catalog screen by clicks,
// as a user would: a tile's button, the multi-select bar, the bar's and a tile's menu. Positions
// come from the same components built here at the window's size; the tiles' statuses come from
// the program's trace; the files are checked in the sandbox; every step is photographed.
#include "ProgramCatalog.h"
#include "ProgramLayout.h"
#include "app/AppSession.h"
#include "app/DownloadController.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "shared/ProductFolders.h"
#include "support/DemoCatalog.h"
#include "support/FakeAccountServer.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>

using kestro::test::CatalogScreen;
using kestro::test::chooseMenuItem;
using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;
using kestro::test::menuItemHeight;
using kestro::test::openInstrumentPresetBrowser;
using kestro::test::popupMenuBounds;
using kestro::test::ProgramDriver;
using kestro::test::ProgramLayout;
using kestro::test::shotWithMenu;
using kestro::test::tileStatus;
using kestro::test::waitForStatus;
using Status = ProductTileState::Status;

namespace
{
class ProgramInstallWalk : public kestro::test::DemoProgramTest
{
};
} // namespace

TEST_F (ProgramInstallWalk, InstrumentPresetPackAndExpansionPackInstalledAndUninstalledFromTheCatalog)
{
    constexpr int installTimeoutMs = 150000; // download, the service's run and the plug-in scan, under ASan on a busy machine
    // Layouts built here, before the program writes its own settings into the sandbox.
    const auto layout = ProgramLayout::make (server.baseUrl());
    auto catalogScreen = std::make_unique<CatalogScreen> (server);
    auto& screen = *catalogScreen;
    sandbox.kind ("userAppData").getChildFile ("Kestro/Kestro Installer/Data/props.kestro").deleteFile();

    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramInstallWalk");
    ASSERT_TRUE (kestro::test::startAndSignIn (program, *layout));

    ASSERT_TRUE (program.waitForTrace ("screen catalog", 90000)) << program.traceText();
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::available }, 10000)) << program.traceText();
    // Packs wait for their instrument. Their tiles may be below the first screen, made on a
    // later turn of the message loop.
    EXPECT_TRUE (waitForStatus (program, DemoCatalog::alphaPresets, { Status::requiresInstrument }, 10000)) << program.traceText();
    EXPECT_TRUE (waitForStatus (program, DemoCatalog::alphaBrass, { Status::requiresInstrument }, 10000)) << program.traceText();
    kestro::test::pumpFor (1000);
    program.shot ("01-catalog");

    // The instrument: its tile's "Install". The service runs its installer and the plug-in scan
    // finds it.
    screen.show (ProductFiltersModel::TypeFilter::all);
    program.click (screen.at (screen.tile (DemoCatalog::alpha).getMainButton()));
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::downloading, Status::queued, Status::installing, Status::installed }, 20000))
        << program.traceText();
    program.shot ("02-instrument-installing");
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, { Status::installed }, installTimeoutMs)) << program.traceText();
    kestro::test::pumpFor (500);
    program.shot ("03-instrument-installed");
    EXPECT_TRUE (sandbox.kind ("vst3").getChildFile ("Alpha.vst3/Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_TRUE (kestro::install::programFilesFolderFor ("Alpha").getChildFile ("unins000.exe").existsAsFile());

    // Its packs can be installed now: under "Sounds", two of them ticked in select mode and
    // installed from the bar in one batch.
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alphaPresets, { Status::available }, 10000)) << program.traceText();
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alphaBrass, { Status::available }, 10000));
    program.click (screen.filter (FiltersView::sounds));
    screen.show (ProductFiltersModel::TypeFilter::sounds);
    kestro::test::pumpFor (500);
    program.shot ("04-sounds");

    program.click (screen.at (screen.view.getMultiSelectBar().getSelectButton()));
    screen.view.setSelectMode (true);
    program.click (screen.at (screen.tile (DemoCatalog::alphaPresets).getSelectButton()));
    program.click (screen.at (screen.tile (DemoCatalog::alphaBrass).getSelectButton()));
    kestro::test::pumpFor (300);
    program.shot ("05-two-packs-selected");
    program.click (screen.barButton ({ true, 2, 0, true, false }, true));
    // One member after the other. The expansion pack shows installed as soon as its content lies
    // where its receipt says; the preset pack's install ends without that (see below).
    const auto presetsInstalling = "tile " + juce::String (DemoCatalog::alphaPresets) + " " + ProductTileState::statusName (Status::installing);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          {
                                              const auto presetsStatus = tileStatus (program, DemoCatalog::alphaPresets);
                                              return tileStatus (program, DemoCatalog::alphaBrass) == Status::installed && program.traceLines().contains (presetsInstalling)
                                                     && ! ProductTileState::isBusyStatus (presetsStatus); },
                                          installTimeoutMs))
        << program.traceText();
    kestro::test::pumpFor (500);
    program.shot ("06-packs-installed");

    const auto presets = kestro::install::patchesFolderFor ("Alpha").getChildFile ("Alpha Presets");
    EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, true, "*.xml").size(), 3);
    const auto content = sandbox.kind ("commonAppData").getChildFile ("Kestro/Alpha/Content/Alpha Brass.zlq2");
    EXPECT_TRUE (content.existsAsFile());

    // A preset pack counts as installed once its instrument's preset browser lists it: the user
    // opens the instrument, then Refresh.
    openInstrumentPresetBrowser ("Alpha");
    const auto catalogShows = program.countTrace ("screen catalog");
    program.click (layout->refresh);
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alphaPresets, { Status::installed }, 90000)) << program.traceText();
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000, catalogShows)) << program.traceText();
    EXPECT_EQ (tileStatus (program, DemoCatalog::alphaBrass), Status::installed);
    kestro::test::pumpFor (1000);
    program.shot ("07-preset-pack-installed");

    // Both packs uninstalled from the bar's menu in select mode.
    screen.view.setSelectMode (false);
    program.click (screen.at (screen.view.getMultiSelectBar().getSelectButton()));
    screen.view.setSelectMode (true);
    program.click (screen.at (screen.tile (DemoCatalog::alphaPresets).getSelectButton()));
    program.click (screen.at (screen.tile (DemoCatalog::alphaBrass).getSelectButton()));
    program.click (screen.barButton ({ true, 0, 2, false, true }, false));
    const auto barMenu = popupMenuBounds();
    ASSERT_FALSE (barMenu.isEmpty()) << "the bar's menu did not open";
    shotWithMenu (program, "08-uninstall-menu", barMenu);
    ASSERT_TRUE (chooseMenuItem (barMenu, 0, 1)) << "the bar's menu did not take the click";

    // Uninstalled, the packs can be installed again from their downloads.
    const std::initializer_list<int> notInstalled { Status::available, Status::readyToInstall };
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alphaPresets, notInstalled, installTimeoutMs)) << program.traceText();
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alphaBrass, notInstalled, installTimeoutMs)) << program.traceText();
    // Where the closed menu lay over the window, the window shows its own bar and page again.
    const auto window = program.getWindowGeometry();
    const auto underMenu = barMenu.getIntersection (window) - window.getPosition();
    const auto menuGone = [underMenu] (const juce::Image& image)
    {
        // The bar's bottom line crosses the area; the menu's dark box filled it.
        return kestro::test::countPixels (image, underMenu, [] (juce::Colour c)
                                          { return c.getBrightness() < 0.5f; })
               < underMenu.getWidth() * 3;
    };
    EXPECT_TRUE (menuGone (program.shotWhen ("09-packs-uninstalled", menuGone))) << "the closed menu is still drawn";
    EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, true, "*.xml").size(), 0);
    EXPECT_FALSE (content.exists());

    // The instrument: back to all products, "Uninstall" from its tile's menu.
    screen.view.setSelectMode (false);
    program.click (screen.filter (FiltersView::typeAll));
    screen.show (ProductFiltersModel::TypeFilter::all);
    auto& alphaTile = screen.tile (DemoCatalog::alpha);
    {
        ProductTileState installed;
        installed.product = alphaTile.getProduct();
        installed.hasReleaseNotes = installed.product.releaseNotes.isNotEmpty();
        installed.setInstalled ("1.0.0");
        alphaTile.setState (installed);
    }
    const auto items = alphaTile.buildMenu();
    int uninstallIndex = -1, numItems = 0;

    for (juce::PopupMenu::MenuItemIterator it (items); it.next(); ++numItems)
        if (it.getItem().itemID == (int) ProductAction::uninstall)
            uninstallIndex = numItems;

    ASSERT_GE (uninstallIndex, 0);
    kestro::test::pumpFor (500);
    program.shot ("10-all-products");
    program.click (screen.at (alphaTile.getMoreButton()));
    auto tileMenu = popupMenuBounds();

    if (tileMenu.isEmpty())
    {
        program.shot ("10-no-menu");
        program.click (screen.at (alphaTile.getMoreButton()));
        tileMenu = popupMenuBounds();
    }

    ASSERT_FALSE (tileMenu.isEmpty()) << "the tile's menu did not open";
    EXPECT_NEAR (tileMenu.getHeight(), numItems * menuItemHeight, 16) << "the menu holds other items than expected";
    shotWithMenu (program, "11-instrument-menu", tileMenu);
    ASSERT_TRUE (chooseMenuItem (tileMenu, uninstallIndex, numItems)) << "the tile's menu did not take the click";

    ASSERT_TRUE (waitForStatus (program, DemoCatalog::alpha, notInstalled, installTimeoutMs)) << program.traceText();
    // Without their instrument the packs wait for it again.
    EXPECT_TRUE (waitForStatus (program, DemoCatalog::alphaPresets, { Status::requiresInstrument }, 10000));
    kestro::test::pumpFor (500);
    program.shot ("12-instrument-uninstalled");
    EXPECT_FALSE (sandbox.kind ("vst3").getChildFile ("Alpha.vst3").exists());
    EXPECT_FALSE (kestro::install::programFilesFolderFor ("Alpha").exists());

    // Nothing failed on the way, and the program closes in order.
    EXPECT_EQ (program.countTrace ("alert"), 0) << program.traceText();
    catalogScreen.reset();
    EXPECT_EQ (program.closeWindow(), 0) << program.output();

    // How often the state was saved while the program ran (each save follows lasting work).
    for (const auto& line : program.traceLines())
        if (line.startsWith ("state saves "))
            std::printf ("%s\n", line.toRawUTF8());
}

TEST_F (ProgramInstallWalk, InstallAllTellsOfEveryMemberThatFailed)
{
    // A new user's "Install All" on the demo: Golf Tools has no download for this computer, and
    // Echo Synth installs a version older than the catalog's, which a notice says. The batch
    // shows both, each until it is closed.
    constexpr int batchTimeoutMs = 300000; // every member's download, install and scan, under ASan on a busy machine
    const auto layout = ProgramLayout::make (server.baseUrl());
    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);
    sandbox.kind ("userAppData").getChildFile ("Kestro/Kestro Installer/Data/props.kestro").deleteFile();

    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramInstallAll");
    ASSERT_TRUE (kestro::test::startAndSignIn (program, *layout));
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 90000)) << program.traceText();
    ASSERT_TRUE (waitForStatus (program, DemoCatalog::golf, { Status::available }, 10000)) << program.traceText();

    program.click (screen.barButton ({ false, 1, 0, true, false }, true));
    const auto golf = "Golf Tools\\n\\n" + juce::String (DownloadController::noDownloadText);
    const auto echo = "Echo Synth\\n\\n" + AppSession::olderVersionInstalledText ("2.0.0", "2.1.0");
    ASSERT_TRUE (program.waitForTrace ("alert " + golf, batchTimeoutMs)) << program.traceText();
    ASSERT_TRUE (program.waitForTrace ("notice " + echo, batchTimeoutMs)) << program.traceText();
    kestro::test::pumpFor (1000);

    // What the window shows, message after message, each closed as a person closes it.
    juce::StringArray seen;

    for (int shown = program.countTrace ("showing "); shown > 0 && seen.size() < 10;)
    {
        seen.add (program.getTrace().last ("showing "));
        program.shot ("install-all-" + juce::String (seen.size()));
        program.click (layout->alertClose);
        const auto cleared = program.countTrace ("overlay cleared");
        kestro::test::pumpUntil ([&]
                                 { return program.countTrace ("showing ") > shown || program.countTrace ("overlay cleared") > cleared; },
                                 10000);
        kestro::test::pumpFor (300);
        const auto next = program.countTrace ("showing ");
        shown = next > shown ? next : 0;
    }

    EXPECT_TRUE (seen.contains (golf)) << seen.joinIntoString ("\n");
    EXPECT_TRUE (seen.contains (echo)) << seen.joinIntoString ("\n");
    EXPECT_EQ (program.closeWindow(), 0) << program.output();
}
