/*
 * Renders the whole catalog view to picture files and checks that real pictures were drawn in it.
 * A local fake server hands out the demo catalog, the product model is filled from its JSON, and
 * the image library fetches the pictures through the API client. The products then become entries
 * with made-up states, which one view shows first as a grid and then as a list. Loading and
 * decoding finish on the message loop, so each has to be pumped to its end before the step that
 * needs it.
 */
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "app/catalog/CatalogView.h"
#include "support/DemoCatalog.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace
{
// The demo catalog's products with their real pictures, shown in grid and list form; the shots
// stay in <build>/pictures/tests/catalog-view/ for people to look at.
TEST (CatalogScreenshots, GridAndListWithTheDemoPictures)
{
    ASSERT_TRUE (kestro::test::funnelFontsInstalled());
    kestro::test::Sandbox sandbox;
    kestro::test::FakeAccountServer server { kestro::test::FakeAccountServer::Options { true } };
    ASSERT_TRUE (kestro::test::DemoCatalog::serve (server, kestro::test::DemoCatalog::sharedFilesFolder()).wasOk());

    const auto account = kestro::test::DemoCatalog::makeAccount (server.baseUrl(), server.otherOriginUrl());
    kestro::licensing::ProductsModel products;
    products.setFromJson (account.products);
    ASSERT_FALSE (products.products.empty());

    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options { server.baseUrl(), 5000 } };
    ImageLibrary images (api);
    bool loaded = false;
    images.loadAllImages (products, [&]
                          { loaded = true; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return loaded; },
                                          20000));

    // A spread of states, so every kind of button and status line shows.
    const ProductTileState::Status statuses[] = { ProductTileState::installed, ProductTileState::available, ProductTileState::downloading, ProductTileState::update, ProductTileState::notOwned, ProductTileState::installing, ProductTileState::readyToInstall, ProductTileState::repair };
    const char* buttons[] = { "Installed", "Install", "Cancel", "Update", "Buy", "Cancel", "Install", "Repair" };
    const char* lines[] = { "Version 1.2.0", "Version 1.2.0 - 820 MB", "Download progress: 42%", "Update to 2.0.0", "Not owned", "Installing...", "Ready to install", "Content missing" };

    juce::Array<CatalogEntry> instruments, sounds;
    // Counts listed products only, so skipped ones use up no state; the ninth listed product
    // starts over with "Installed", as 8 % 8 = 0.
    int i = 0;

    for (const auto& product : products.products)
    {
        if (! product->listed)
            continue;

        ProductTileState state;
        state.product = *product;
        state.status = statuses[i % 8];
        state.buttonText = buttons[i % 8];
        state.buttonEnabled = state.status != ProductTileState::installed;
        state.statusText = lines[i % 8];
        state.hasReleaseNotes = true;
        ++i;
        (product->isInstrument() ? instruments : sounds).add (CatalogEntry (std::move (state)));
    }

    CatalogView view (images);
    view.setSize (1265, 1100);
    view.setEntries (instruments, sounds);
    // Tiles beyond the screen are otherwise made on later turns of the loop, and the shot of the
    // whole content would lack them.
    view.makeRemainingTiles();

    for (const auto mode : { ProductTile::grid, ProductTile::list })
    {
        view.setViewMode (mode);
        // The whole content, not only the viewport's first screen.
        auto& content = view.getContent();

        // The first paint asks for the pictures at their tiles' sizes; they are decoded meanwhile.
        kestro::test::snapshotOn (content, juce::Colours::white);
        // Without this wait the second snapshot could be taken before the pictures are decoded.
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return images.isIdle(); },
                                              20000));
        const auto shot = kestro::test::snapshotOn (content, juce::Colours::white);
        const auto file = kestro::test::saveTestPicture (shot, "catalog-view", mode == ProductTile::grid ? "grid.png" : "list.png");
        EXPECT_TRUE (file.existsAsFile());

        // The pictures are drawn: the first tile's picture area is not plain white.
        auto* first = view.getContent().getInstrumentsSection()->getVisibleTilesInOrder().getFirst();
        ASSERT_NE (first, nullptr);
        // The picture's bounds are relative to its tile, the tile's to the section and the
        // section's to the content. Adding both positions gives the place in the shot, which was
        // taken of the content.
        const auto picture = first->getImageComponent().getBounds() + first->getPosition() + view.getContent().getInstrumentsSection()->getPosition();
        // Four pixels are trimmed from each side so that the edge does not count. More than 100
        // pixels darker than 0.9 brightness are asked for, which a blank white area cannot give.
        EXPECT_GT (kestro::test::countPixels (shot, picture.reduced (4), [] (juce::Colour c)
                                              { return c.getPerceivedBrightness() < 0.9f; }),
                   100);
    }

    // Saved for looking at only; nothing about the bar is checked here.
    const auto barShot = kestro::test::snapshot (view.getMultiSelectBar());
    kestro::test::saveTestPicture (barShot, "catalog-view", "multi-select-bar.png");
}
} // namespace
