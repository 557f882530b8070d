#pragma once

#include "ProgramDriver.h"
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "app/catalog/CatalogView.h"
#include "app/catalog/FiltersView.h"
#include "app/catalog/ProductFiltersModel.h"
#include "support/FakeAccountServer.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace kestro::test
{
struct ProgramLayout;

/** The catalog screen as the program lays it out for the demo account: the same view, the same
    products (listed or owned, with a download here) under the same filters, at the same size. */
struct CatalogScreen
{
    licensing::ApiClient api;
    licensing::ProductsModel products;
    ImageLibrary images { api };
    CatalogView view { images };
    FiltersView filters { nullptr };

    explicit CatalogScreen (FakeAccountServer& server);

    void show (ProductFiltersModel::TypeFilter type);
    ProductTile& tile (int id);

    /** Where a child of the view or of the filters lies in the program's window. */
    juce::Point<int> at (juce::Component& child);
    juce::Point<int> filter (FiltersView::ButtonIndex index);
    juce::Point<int> barButton (const SelectionSummary& state, bool install);
};

/** The status the program's catalog last showed for a product, from its trace; -1 before any. */
int tileStatus (const ProgramDriver& program, int id);

bool waitForStatus (const ProgramDriver& program, int id, std::initializer_list<int> wanted, int timeoutMs);

/** Starts the program on a first start and signs in as demo / demo by typing, as a user does;
    false (with the reason in the test's output) when it did not get that far. */
bool startAndSignIn (ProgramDriver& program, const ProgramLayout& layout);

/** A zip like the demo's, holding folder/Setup.exe: a fake installer with that behaviour; empty
    when it could not be made. */
std::string installerZip (const juce::File& scratch, const juce::String& folder, const juce::var& behaviour);

constexpr int menuItemHeight = 25;

/** The open popup menu's window, or an empty rectangle. */
juce::Rectangle<int> popupMenuBounds();
bool menuOpen();

/** The program's window with its open menu as the screen shows them, once the menu has drawn its
    items: a menu is a window of its own and may reach past the program's. */
juce::Image shotWithMenu (const ProgramDriver& program, const juce::String& name, juce::Rectangle<int> menu);

/** Picks the index-th of n items of the open menu as a person does: the pointer rests on it a
    moment, so the menu highlights it, then the click. A busy program may miss the first click (a
    menu takes a mouse-up only on the item it highlighted), so it is tried again while the menu
    stays open. */
bool chooseMenuItem (juce::Rectangle<int> menu, int index, int numItems);

/** Opens a tile's menu in the program and picks the item of this action; false (with the reason
    in the test's output) when either did not happen. */
bool chooseFromTileMenu (const ProgramDriver& program, CatalogScreen& screen, int id, int action);

/** A zip like the demo's for the instrument, whose installer waits sleepMs before it installs
    the plug-in at 1.0.0; empty when it could not be made. */
std::string slowInstallerZip (const juce::File& scratch, const juce::String& folder, const juce::String& plugin, int sleepMs);

/** What the instrument's preset browser does when the user next opens it: it finds the presets
    the service marked for a scan and lists them in its library, which is what the catalog reads
    to call a preset pack installed. No demo instrument ever runs, so a test does it. */
void openInstrumentPresetBrowser (const juce::String& plugin);

/** The real program against the demo account server with the demo catalog, in a sandbox; the
    service it started is stopped at the end. */
class DemoProgramTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    Sandbox sandbox;
    FakeAccountServer server;
};
} // namespace kestro::test
