/*
 * Checks that tile drawings are reused without ever going stale. One test drives the image pool
 * alone: what is given back, taken again and pushed out. The other serves the demo catalog from a
 * local server, loads its pictures, puts the listed products into a view and paints it once. It
 * then waits until the tiles of the second screen hold kept drawings, changes one tile's state
 * step by step, and compares the kept drawing with a fresh one pixel by pixel.
 */
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "app/catalog/CatalogView.h"
#include "app/catalog/TileImagePool.h"
#include "support/DemoCatalog.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

namespace
{
// The address of the pixel memory shows whether two images are the same allocation. It is meant
// for comparing, not for reading through, since the mapping ends with this function.
const void* pixelsOf (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return data.data;
}

TEST (TileImagePool, AnImageGivenBackIsTakenAgainForItsSizeAndTheSparesStayWithinTheirBytes)
{
    // The size of a row is read from a real image instead of being taken as 100 * 3 bytes, since
    // rows may be padded. The pool's limit is then exactly two such images.
    const auto bytes = (size_t) juce::Image::BitmapData (juce::Image (juce::Image::RGB, 100, 50, false, juce::SoftwareImageType()), juce::Image::BitmapData::readOnly).lineStride * 50;
    int letGo = 0;
    TileImagePool pool (2 * bytes, [&letGo] (juce::Image)
                        { ++letGo; });

    auto first = pool.take (100, 50);
    const auto* firstPixels = pixelsOf (first);
    pool.giveBack (std::move (first));
    // The spare is still held by the pool here, so its address cannot come up again by chance:
    // another size has to mean other memory.
    EXPECT_NE (pixelsOf (pool.take (80, 50)), firstPixels);
    // The image taken here is dropped, not given back, so the pool holds no spare when the next
    // part starts. That is why the byte count can be expected to be 0 below.
    EXPECT_EQ (pixelsOf (pool.take (100, 50)), firstPixels);

    // Held elsewhere as well: not handed to another tile.
    const auto shared = pool.take (100, 50);
    // Copying a juce::Image shares its pixels. Giving back the copy therefore leaves a second
    // holder, and the pool must not keep the image as a spare.
    auto copy = shared;
    pool.giveBack (std::move (copy));
    EXPECT_EQ (pool.getSpareBytes(), 0u);

    // Past their bytes, the oldest go to be freed elsewhere.
    for (int i = 0; i < 3; ++i)
        pool.giveBack (juce::Image (juce::Image::RGB, 100, 50, false, juce::SoftwareImageType()));
    // Three images come back against a limit of two: the third pushes one out, so two images'
    // bytes stay and the callback has run once.
    EXPECT_EQ (pool.getSpareBytes(), 2 * bytes);
    EXPECT_EQ (letGo, 1);
}

/** The catalog with the demo's pictures, in a view a few tiles high. */
class TileDrawingTest : public ::testing::Test
{
protected:
    // A fatal failure in here keeps the test body from running, so the tests can rely on a served
    // catalog and loaded pictures.
    void SetUp() override
    {
        ASSERT_TRUE (kestro::test::DemoCatalog::serve (server, kestro::test::DemoCatalog::sharedFilesFolder()).wasOk());
        products.setFromJson (kestro::test::DemoCatalog::makeAccount (server.baseUrl(), server.otherOriginUrl()).products);
        bool loaded = false;
        images.loadAllImages (products, [&]
                              { loaded = true; });
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return loaded; },
                                              20000));

        juce::Array<CatalogEntry> instruments, sounds;

        for (const auto& product : products.products)
        {
            if (! product->listed)
                continue;

            ProductTileState state;
            // A copy of the product, so the title changed later through the tile's state leaves
            // the model as it was.
            state.product = *product;
            state.buttonText = "Install";
            state.buttonEnabled = true;
            state.statusText = "Version 1.2.0";
            (product->isInstrument() ? instruments : sounds).add (CatalogEntry (std::move (state)));
        }

        // The height is kept low so that tiles are left over for a second screen, which the test
        // below needs.
        view.setSize (1000, 420);
        view.setEntries (instruments, sounds);
        view.makeRemainingTiles();
    }

    juce::Array<ProductTile*> tiles()
    {
        auto result = view.getContent().getInstrumentsSection()->getVisibleTilesInOrder();
        result.addArray (view.getContent().getSoundsSection()->getVisibleTilesInOrder());
        return result;
    }

    /** Paints the view as its window would. */
    void paintView()
    {
        juce::Image window (juce::Image::RGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (window);
        view.paintEntireComponent (g, false);
    }

    /** The tile as the window shows it: from its kept drawing where it holds one. */
    static juce::Image shown (ProductTile& tile)
    {
        juce::Image image (juce::Image::RGB, tile.getWidth(), tile.getHeight(), true);
        juce::Graphics g (image);

        // Without a kept drawing this is the same paint as in drawn(), and comparing the two would
        // prove nothing. The test therefore waits until its tiles hold one.
        if (auto* kept = tile.getCachedComponentImage())
            kept->paint (g);
        else
            tile.paintEntireComponent (g, true);

        return image;
    }

    /** The tile drawn now, from scratch. */
    static juce::Image drawn (ProductTile& tile)
    {
        juce::Image image (juce::Image::RGB, tile.getWidth(), tile.getHeight(), true);
        juce::Graphics g (image);
        tile.paintEntireComponent (g, true);
        return image;
    }

    // Both images must have the same size, as the loops run over the bounds of the first. The
    // default area is larger than a tile, and the default exception leaves nothing out.
    static int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> within = { 0, 0, 100000, 100000 }, juce::Rectangle<int> except = {})
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (within.contains (x, y) && ! except.contains (x, y))
                    count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }

    kestro::test::FakeAccountServer server { kestro::test::FakeAccountServer::Options { true } };
    kestro::licensing::ProductsModel products;
    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options { server.baseUrl(), 5000 } };
    ImageLibrary images { api };
    CatalogView view { images };
};

TEST_F (TileDrawingTest, AKeptDrawingShowsWhatTheTileDrawsNowAfterItsPictureLandsAndItsStateChanges)
{
    // The view is not on the desktop, so nothing paints it unless the test does.
    paintView();
    const auto all = tiles();
    ASSERT_GT (all.size(), 6);

    // The tiles of the screen below are drawn ahead as their pictures are decoded, and kept
    // through their landing.
    const auto nearTiles = [&]
    {
        juce::Array<ProductTile*> near;
        // A tile's position counts from the top of the content: with a view height of 400, tops
        // from 400 to 799 belong to the second screen. A tile that starts higher and only reaches
        // into it is left out.
        const auto screen = view.getViewport().getViewHeight();
        for (auto* tile : all)
            if (const auto top = tile->getParentComponent()->getY() + tile->getY(); top >= screen && top < 2 * screen)
                near.add (tile);
        return near;
    }();
    // The second of these tiles is the one changed below.
    ASSERT_GE (nearTiles.size(), 2);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          {
        for (auto* tile : nearTiles)
            if (tile->getCachedComponentImage() == nullptr)
                return false;
        return images.isIdle(); },
                                          20000));
    kestro::test::pumpFor (100); // the landed pictures' repaints

    for (auto* tile : nearTiles)
        EXPECT_EQ (differingPixels (shown (*tile), drawn (*tile)), 0) << tile->getProduct().title;

    // What a refresh or a progress tick changes on a kept tile.
    auto& tile = *nearTiles[1];
    const auto before = shown (tile);

    struct Change
    {
        const char* what;
        std::function<void (ProductTileState&)> apply;
    };

    const Change changes[] = {
        { "status line", [] (ProductTileState& s)
          { s.statusText = "Download progress: 42%"; } },
        { "button", [] (ProductTileState& s)
          { s.buttonText = "Cancel"; s.buttonEnabled = false; } },
        { "title", [] (ProductTileState& s)
          { s.product.title = "Another Title Altogether"; } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        // Each change starts from the state the one before left, so they add up: the new title is
        // drawn together with the Cancel button and the 42% line.
        auto state = tile.getState();
        change.apply (state);
        tile.setState (state);
        EXPECT_EQ (differingPixels (shown (tile), drawn (tile)), 0);
    }

    // Guards the comparisons above: they would also hold if the changes had never reached the
    // drawing at all.
    EXPECT_GT (differingPixels (shown (tile), before), 0);

    // A child that comes: the install's wheel, which turns with the time of each paint.
    auto state = tile.getState();
    state.status = ProductTileState::installing;
    const auto beforeWheel = shown (tile);
    tile.setState (state);
    // The wheel must exist as soon as setState returns, as the loop is not run in between.
    ASSERT_NE (tile.getWheel(), nullptr);
    const auto wheel = tile.getWheel()->getBounds();
    const auto withWheel = shown (tile);
    EXPECT_EQ (differingPixels (withWheel, drawn (tile), {}, wheel), 0);
    EXPECT_GT (differingPixels (withWheel, beforeWheel, wheel), 0);
}
} // namespace
