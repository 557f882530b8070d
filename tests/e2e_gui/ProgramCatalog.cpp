/*
 * Works the running program from outside, with clicks and keys sent to its window, and reads back
 * what happened from its trace and from screenshots. To know where to click, CatalogScreen lays
 * out a second catalog in the test's own process, from the same demo account and at the same size,
 * and turns its tiles and buttons into window positions. Its show method has to run before a tile
 * is asked for. The menu helpers then open a tile's menu, find the wanted row and click it, and
 * the status helpers wait for the trace to report the outcome.
 */
#include "ProgramCatalog.h"
#include "ProgramLayout.h"
#include "app/catalog/CatalogLists.h"
#include "service/MDL_Manager.h"
#include "shared/ProductFolders.h"
#include "support/AccountOwnership.h"
#include "support/DemoCatalog.h"
#include "support/FakeInstallerTrailer.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/ZipBuilder.h"

namespace kestro::test
{
namespace
{
    // The part of the window between header and footer. The catalog view gets this size, and its
    // top left corner is added back when a position in the view becomes one in the window.
    const juce::Rectangle<int> screenBand { 0, ProgramLayout::headerHeight, ProgramLayout::windowWidth, ProgramLayout::windowHeight - ProgramLayout::headerHeight - ProgramLayout::footerHeight };

    juce::Point<int> centreIn (juce::Component& top, juce::Component& child, juce::Point<int> topLeft)
    {
        // The child's area is first expressed in the top component's coordinates, then moved. A
        // child at (10, 20) of size 40 x 10 has its centre at (30, 25); with a top left of (0, 60)
        // the result is (30, 85).
        return top.getLocalArea (&child, child.getLocalBounds()).getCentre() + topLeft;
    }
} // namespace

// Waits up to five seconds for a menu window that has a size; one found before it has an area does
// not count yet. An empty rectangle means that no menu came, and callers have to check for it.
juce::Rectangle<int> popupMenuBounds()
{
    juce::Rectangle<int> found;
    pumpUntil ([&]
               {
                                 const auto id = ProgramDriver::findVisibleWindow ("^menu$");

                                 if (id.isEmpty())
                                     return false;

                                 found = ProgramDriver::windowGeometry (id);
                                 return ! found.isEmpty(); },
               5000);
    return found;
}

bool menuOpen()
{
    return ProgramDriver::findVisibleWindow ("^menu$").isNotEmpty();
}

juce::Image shotWithMenu (const ProgramDriver& program, const juce::String& name, juce::Rectangle<int> menu)
{
    // The menu is a window of its own and may reach past the program's, so the picture is cut from
    // the whole screen over the area of both. An area of 800 x 600 at (100, 50) gives the crop
    // "800x600+100+50".
    const auto area = program.getWindowGeometry().getUnion (menu);
    const auto crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY());
    const auto file = program.shotFile (name);
    juce::Image image;

    pumpUntil ([&]
               {
                                 // Removes the picture of the last round, so that a failed capture
                                 // cannot be mistaken for a new one.
                                 file.deleteFile();
                                 ProgramDriver::runTool ({ "import", "-window", "root", "-crop", crop, "+repage", file.getFullPathName() }, 20000);
                                 image = juce::ImageFileFormat::loadFrom (file);
                                 // The menu may be open but not painted yet, so the capture is
                                 // repeated until more than 20 bright pixels lie inside it. Its
                                 // area is moved into the picture's coordinates first. After a
                                 // timeout the last picture is returned as it is.
                                 return image.isValid() && countPixels (image, menu - area.getPosition(), [] (juce::Colour c)
                                                                                      { return c.getBrightness() > 0.5f; })
                                                               > 20; },
               5000);
    return image;
}

/** Where the index-th of n items of a menu lies on the screen. */
juce::Point<int> menuItem (juce::Rectangle<int> menu, int index, int numItems)
{
    // What the rows leave over is split between top and bottom, which holds only if the rows are
    // equally high. With rows of 24, a menu 100 high with 4 items has a border of 2, and item 1 is
    // centred 2 + 24 + 12 = 38 below the top.
    const auto border = (menu.getHeight() - numItems * menuItemHeight) / 2;
    return { menu.getCentreX(), menu.getY() + border + index * menuItemHeight + menuItemHeight / 2 };
}

bool chooseMenuItem (juce::Rectangle<int> menu, int index, int numItems)
{
    const auto p = menuItem (menu, index, numItems);

    // A click can go unheeded, so it is tried up to three times. Success means that the menu has
    // closed; the pause after the move gives the program time to notice the pointer before the
    // click.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ProgramDriver::runTool ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y) });
        pumpFor (600);
        ProgramDriver::runTool ({ "xdotool", "click", "1" });

        if (pumpUntil ([]
                       { return ! menuOpen(); },
                       4000))
            return true;
    }

    return false;
}

bool chooseFromTileMenu (const ProgramDriver& program, CatalogScreen& screen, int id, int action)
{
    // The row is counted in the menu built by this process's copy of the tile, so that copy must
    // offer the same items as the program's tile, or the click lands on another row.
    auto& tile = screen.tile (id);
    const auto items = tile.buildMenu();
    int index = -1, numItems = 0;

    // Counts the items and notes the wanted one on the way: for the ids 5, 7 and 9 and the action
    // 7, the index is 1 and the count 3.
    for (juce::PopupMenu::MenuItemIterator it (items); it.next(); ++numItems)
        if (it.getItem().itemID == action)
            index = numItems;

    EXPECT_GE (index, 0) << "no such item in the tile's menu";
    // The expectation above only records the failure, and the asserting form cannot be used in a
    // function that returns a value, so leaving is a step of its own.
    if (index < 0)
        return false;

    program.click (screen.at (tile.getMoreButton()));
    auto menu = popupMenuBounds();
    // The button is clicked again only after the full wait for a menu has run out; a click while
    // one was open could close it.
    if (menu.isEmpty())
    {
        program.click (screen.at (tile.getMoreButton()));
        menu = popupMenuBounds();
    }
    EXPECT_FALSE (menu.isEmpty()) << "the tile's menu did not open";
    if (menu.isEmpty())
        return false;

    const bool chosen = chooseMenuItem (menu, index, numItems);
    EXPECT_TRUE (chosen) << "the tile's menu did not take the click";
    return chosen;
}

// Returns the zip's bytes, or an empty string if a step fails. The files in the scratch folder
// have the same names on each call, but the result is held in memory and does not depend on them
// afterwards.
std::string installerZip (const juce::File& scratch, const juce::String& folder, const juce::var& behaviour)
{
    const auto installer = scratch.getChildFile ("installer");
    juce::MemoryBlock bytes;

    if (! makeFakeInstaller (installer, behaviour) || ! installer.loadFileAsData (bytes))
        return {};

    ZipBuilder zip;
    zip.addFile ((folder + "/Setup.exe").toStdString(), bytes, true, 0100755);
    const auto file = scratch.getChildFile ("installer.zip");

    if (zip.writeTo (file).failed())
        return {};

    juce::MemoryBlock zipped;
    file.loadFileAsData (zipped);
    return std::string (static_cast<const char*> (zipped.getData()), zipped.getSize());
}

std::string slowInstallerZip (const juce::File& scratch, const juce::String& folder, const juce::String& plugin, int sleepMs)
{
    return installerZip (scratch, folder, jsonObject ({ { "role", "instrument" }, { "pluginName", plugin }, { "version", "1.0.0" }, { "vendor", "Kestro" }, { "sleepMs", sleepMs } }));
}

// Indexes the shared Patches folder into the instrument's library file, standing in for the
// instrument, which is not run here.
void openInstrumentPresetBrowser (const juce::String& plugin)
{
    zintra::MDL_Manager::Options options;
    options.patchFileFormat = 0; // the demo packs' presets are XML
    options.instrument = plugin;
    options.libraryFile = install::mdlLibFileFor (plugin).getFullPathName();
    zintra::MDL_Manager browser (options);
    browser.setFolders ({ install::patchesFolderFor (plugin).getFullPathName() });
    browser.rebuildLibrary (nullptr, {});
}

CatalogScreen::CatalogScreen (FakeAccountServer& server) : api (licensing::ApiClient::Options { server.baseUrl(), 5000 })
{
    // Tokens are taken straight from the server for the account that startAndSignIn types in, so
    // both catalogs belong to the same user. Ownership is applied after the products are set,
    // since it works on them.
    api.setAccessToken (server.issueTokens ("demo")["token"].toString());
    products.setFromJson (DemoCatalog::makeAccount (server.baseUrl(), server.otherOriginUrl()).products);
    applyAccountOwnership (api, products);
    view.setBounds (screenBand);
    filters.setBounds (0, 0, ProgramLayout::windowWidth, ProgramLayout::headerHeight);
}

void CatalogScreen::show (ProductFiltersModel::TypeFilter type)
{
    // The catalog's own lists; a tile's place depends on its title, not on its state.
    CatalogLists lists (products);
    lists.rebuild ([] (const licensing::ProductModel& p)
                   {
        ProductTileState state;
        state.product = p;
        return state; });

    // Hides the member of the same name inside this method: this one picks the entries to show,
    // while the member is the header view whose buttons give click positions.
    ProductFiltersModel filters;
    filters.type = type;
    lists.setFilters (filters);
    const auto shown = lists.shown();
    view.setShownEntries (shown.instruments, shown.sounds);
    view.makeRemainingTiles();
}

ProductTile& CatalogScreen::tile (int id)
{
    // A section may still hold a tile that is hidden, so only a visible one is accepted. With
    // none, the exception ends the test before a click goes to a wrong place.
    for (auto* section : view.getContent().getSections())
        if (const auto it = section->getTiles().find (id); it != section->getTiles().end() && it->second->isVisible())
            return *it->second;

    throw std::runtime_error ("no tile for " + std::to_string (id));
}

juce::Point<int> CatalogScreen::at (juce::Component& child) { return centreIn (view, child, screenBand.getPosition()); }

// The filters start at the window's top left corner, so their positions need no shift, unlike
// those in the catalog view.
juce::Point<int> CatalogScreen::filter (FiltersView::ButtonIndex index) { return centreIn (filters, filters.getButton (index), {}); }

juce::Point<int> CatalogScreen::barButton (const SelectionSummary& state, bool install)
{
    auto& bar = view.getMultiSelectBar();
    // The state goes in before a position is read, so that the buttons are measured as the bar
    // shows them for this selection.
    bar.setState (state);
    return install ? at (bar.getInstallButton()) : at (bar.getMoreButton());
}

int tileStatus (const ProgramDriver& program, int id)
{
    // The space after the id keeps tile 1 from matching the lines of tile 12. The result is -1 if
    // the tile has not been traced yet or its last status has an unknown name.
    const auto name = program.getTrace().last ("tile " + juce::String (id) + " ");

    for (int status = ProductTileState::available; status <= ProductTileState::notOwned; ++status)
        if (name.isNotEmpty() && ProductTileState::statusName (status) == name)
            return status;

    return -1;
}

bool waitForStatus (const ProgramDriver& program, int id, std::initializer_list<int> wanted, int timeoutMs)
{
    // Looks at the latest status on each round, so a status that comes and goes between two looks
    // can be missed; callers can list later ones as wanted too.
    return pumpUntil ([&]
                      { return std::find (wanted.begin(), wanted.end(), tileStatus (program, id)) != wanted.end(); },
                      timeoutMs);
}

bool startAndSignIn (ProgramDriver& program, const ProgramLayout& layout)
{
    const auto trace = [&]
    { return program.traceText(); };

    EXPECT_TRUE (program.start().wasOk());
    EXPECT_TRUE (program.waitForWindow()) << program.output();
    EXPECT_TRUE (program.waitForTrace ("screen login")) << trace();
    // Every position is taken at the default size. The window is looked for again each time, in
    // case the one first found was replaced while the program set itself up.
    EXPECT_TRUE (pumpUntil ([&]
                            { return program.waitForWindow (2000) && program.getWindowGeometry().getWidth() == ProgramLayout::windowWidth; },
                            20000))
        << program.getWindowGeometry().toString();

    // Looks at the whole test so far, so a failure from before this call also keeps the sign-in
    // from starting.
    if (::testing::Test::HasFailure())
        return false;

    program.click (layout.email);
    program.type ("demo");
    program.click (layout.password);
    program.type ("demo");
    // Sends the form. The function returns without waiting for the answer, so the caller has to
    // wait for the next screen.
    program.key ("Return");
    return true;
}

void DemoProgramTest::SetUp()
{
    // A failed assertion here skips the test's body, but TearDown still runs.
    ASSERT_TRUE (ProgramDriver::executable().existsAsFile()) << "build the program first";
    ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) << "needs an X server (run under xvfb-run)";
    // The product files are built once per build and shared with the other tests.
    const auto served = DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder());
    ASSERT_TRUE (served.wasOk()) << served.getErrorMessage();
}

void DemoProgramTest::TearDown() { ProgramDriver::stopService(); }
} // namespace kestro::test
