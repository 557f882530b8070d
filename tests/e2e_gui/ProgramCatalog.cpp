#include "ProgramCatalog.h"
#include "ProgramLayout.h"
#include "app/catalog/CatalogLists.h"
#include "service/MDL_Manager.h"
#include "shared/ProductFolders.h"
#include "support/AccountOwnership.h"
#include "support/DemoCatalog.h"
#include "support/FakeInstallerTrailer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/ZipBuilder.h"

namespace kestro::test
{
namespace
{
    const juce::Rectangle<int> screenBand { 0, ProgramLayout::headerHeight, ProgramLayout::windowWidth, ProgramLayout::windowHeight - ProgramLayout::headerHeight - ProgramLayout::footerHeight };

    juce::Point<int> centreIn (juce::Component& top, juce::Component& child, juce::Point<int> topLeft)
    {
        return top.getLocalArea (&child, child.getLocalBounds()).getCentre() + topLeft;
    }
} // namespace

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

    ProductFiltersModel filters;
    filters.type = type;
    lists.setFilters (filters);
    const auto shown = lists.shown();
    view.setShownEntries (shown.instruments, shown.sounds);
    view.makeRemainingTiles();
}

ProductTile& CatalogScreen::tile (int id)
{
    for (auto* section : view.getContent().getSections())
        if (const auto it = section->getTiles().find (id); it != section->getTiles().end() && it->second->isVisible())
            return *it->second;

    throw std::runtime_error ("no tile for " + std::to_string (id));
}

juce::Point<int> CatalogScreen::at (juce::Component& child) { return centreIn (view, child, screenBand.getPosition()); }

juce::Point<int> CatalogScreen::filter (FiltersView::ButtonIndex index) { return centreIn (filters, filters.getButton (index), {}); }

juce::Point<int> CatalogScreen::barButton (const SelectionSummary& state, bool install)
{
    auto& bar = view.getMultiSelectBar();
    bar.setState (state);
    return install ? at (bar.getInstallButton()) : at (bar.getMoreButton());
}

int tileStatus (const ProgramDriver& program, int id)
{
    const auto name = program.getTrace().last ("tile " + juce::String (id) + " ");

    for (int status = ProductTileState::available; status <= ProductTileState::notOwned; ++status)
        if (name.isNotEmpty() && ProductTileState::statusName (status) == name)
            return status;

    return -1;
}

bool waitForStatus (const ProgramDriver& program, int id, std::initializer_list<int> wanted, int timeoutMs)
{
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

    if (::testing::Test::HasFailure())
        return false;

    program.click (layout.email);
    program.type ("demo");
    program.click (layout.password);
    program.type ("demo");
    program.key ("Return");
    return true;
}

void DemoProgramTest::SetUp()
{
    ASSERT_TRUE (ProgramDriver::executable().existsAsFile()) << "build the program first";
    ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) << "needs an X server (run under xvfb-run)";
    // The product files are built once per build and shared with the other tests.
    const auto served = DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder());
    ASSERT_TRUE (served.wasOk()) << served.getErrorMessage();
}

void DemoProgramTest::TearDown() { ProgramDriver::stopService(); }
} // namespace kestro::test
