#include "app/catalog/CatalogView.h"
#include "account/ApiClient.h"
#include "app/ImageLibrary.h"

#include "support/HeldCatalogWorker.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace
{
ProductTileState tileState (int id, const juce::String& title, ProductTileState::Status status = ProductTileState::available, bool instrument = true)
{
    ProductTileState s;
    s.product.id = id;
    s.product.title = title;
    s.product.categories.add (instrument ? kestro::licensing::ProductModel::categoryInstruments : kestro::licensing::ProductModel::categorySoundExpansionPacks);
    s.product.owned = true;
    s.status = status;
    s.buttonEnabled = true;
    return s;
}

CatalogEntry entry (int id, const juce::String& title, ProductTileState::Status status = ProductTileState::available, bool instrument = true)
{
    return tileState (id, title, status, instrument);
}

juce::Array<CatalogEntry> manyEntries (int count, int firstId = 1)
{
    juce::Array<CatalogEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.add (entry (firstId + i, "Product " + juce::String (i).paddedLeft ('0', 4)));
    return entries;
}

class CatalogViewTest : public ::testing::Test
{
protected:
    CatalogViewTest() { view.setSize (1000 + view.getViewport().getScrollBarThickness() + 20, 800); }

    using Section = CatalogView::Content::Section;
    Section& instruments() { return *view.getContent().getInstrumentsSection(); }

    /** Whether an instrument's tile reaches into the view's heights from..to (content y). */
    bool within (const ProductTile* tile, int from, int to)
    {
        const auto top = instruments().getY() + tile->getY();
        return juce::Range<int> (from, to).intersects ({ top, top + tile->getHeight() });
    }

    /** The ids of the instruments' visible tiles, in the order they are placed. */
    juce::StringArray instrumentOrder()
    {
        juce::StringArray ids;
        for (auto* tile : instruments().getVisibleTilesInOrder())
            ids.add (juce::String (tile->getProduct().id));
        return ids;
    }
    Section& sounds() { return *view.getContent().getSoundsSection(); }
    Section& noProducts() { return *view.getContent().getNoProductsSection(); }

    /** Paints the view as its window would. */
    void paintView()
    {
        juce::Image window (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (window);
        view.paintEntireComponent (g, false);
    }

    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options { "http://127.0.0.1:9", 500 } };
    ImageLibrary images { api };
    CatalogView view { images };
};

TEST_F (CatalogViewTest, SectionsInGridAndList)
{
    view.setEntries (manyEntries (4), { entry (50, "Strings", ProductTileState::available, false) });
    ASSERT_EQ (view.getContent().getSections().size(), 3);
    EXPECT_EQ (view.getContent().getSections()[0], &instruments());
    EXPECT_TRUE (instruments().isVisible());
    EXPECT_TRUE (sounds().isVisible());
    EXPECT_FALSE (noProducts().isVisible());

    // Section width 1000: three columns of 318 x 254, rows 261.5 apart, starting below the title.
    EXPECT_EQ (instruments().getWidth(), 1000);
    const auto tiles = instruments().getVisibleTilesInOrder();
    ASSERT_EQ (tiles.size(), 4);
    EXPECT_EQ (tiles[0]->getBounds(), juce::Rectangle<int> (7, 62, 318, 254));
    EXPECT_EQ (tiles[2]->getBounds(), juce::Rectangle<int> (673, 62, 318, 254));
    EXPECT_EQ (tiles[3]->getBounds(), juce::Rectangle<int> (7, 323, 318, 254));
    EXPECT_EQ (instruments().getHeight(), 2 * 254 + 8 + 68);
    EXPECT_EQ (sounds().getY(), instruments().getBottom() + 20);

    view.setViewMode (ProductTile::list);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (instruments().getVisibleTilesInOrder()[i]->getBounds(), juce::Rectangle<int> (5, 62 + 115 * i, 990, 110));
    EXPECT_EQ (instruments().getHeight(), 4 * 110 + 3 * 5 + 68);
    EXPECT_EQ (tiles[0]->getViewMode(), ProductTile::list);

    // Nothing to show: only "No Products", 68 high.
    view.setEntries ({}, {});
    EXPECT_FALSE (instruments().isVisible());
    EXPECT_FALSE (sounds().isVisible());
    EXPECT_TRUE (noProducts().isVisible());
    EXPECT_EQ (noProducts().getHeight(), 68);
}

TEST_F (CatalogViewTest, OnlyTilesOnTheScreenAreLaidOut)
{
    view.setEntries (manyEntries (60), {});
    view.makeRemainingTiles();
    const auto tiles = instruments().getVisibleTilesInOrder();
    ASSERT_EQ (tiles.size(), 60);

    // A tile's children straight from the component tree, which lays nothing out.
    const auto laidOut = [] (ProductTile* tile)
    {
        for (auto* child : tile->getChildren())
            if (! child->getBounds().isEmpty())
                return true;
        return false;
    };

    const auto paintWindow = [this]
    {
        juce::Image window (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (window);
        view.paintEntireComponent (g, false);
    };

    // A child placed while it shows asks the display server about the window: until its
    // tile is laid out, it is hidden.
    const auto anyChildShown = [] (ProductTile* tile)
    {
        for (auto* child : tile->getChildren())
            if (child->isVisible())
                return true;
        return false;
    };

    paintWindow();
    EXPECT_TRUE (laidOut (tiles.getFirst()));
    EXPECT_FALSE (laidOut (tiles.getLast())) << "far below the window";
    EXPECT_FALSE (anyChildShown (tiles.getLast()));

    // Scrolled to the end, the last tiles are laid out by the scroll, before their paint.
    view.getViewport().setViewPosition (0, view.getContent().getHeight());
    EXPECT_TRUE (laidOut (tiles.getLast()));
    EXPECT_TRUE (anyChildShown (tiles.getLast()));
    EXPECT_FALSE (tiles.getLast()->isLayoutPending());
    EXPECT_EQ (tiles.getLast()->getImageComponent().getWidth(), tiles.getLast()->getWidth());
    EXPECT_TRUE (tiles.getLast()->getMainButton().isVisible());
    EXPECT_FALSE (tiles.getLast()->getSelectButton().isVisible());
}

TEST_F (CatalogViewTest, TilesWithinAScreenOfTheViewAreLaidOutAndShapedAheadAndFarOnesKeepNoGlyphs)
{
    view.setEntries (manyEntries (120), {});
    view.makeRemainingTiles();
    const auto tiles = instruments().getVisibleTilesInOrder();
    auto& viewport = view.getViewport();
    const auto screen = viewport.getViewHeight();

    const auto near = [&] (ProductTile* tile, int viewY)
    { return within (tile, viewY - screen, viewY + 2 * screen); };
    const auto far = [&] (ProductTile* tile, int viewY)
    { return ! within (tile, viewY - 2 * screen, viewY + 3 * screen); };

    // Down the catalog, a jump far down, and back up: each time the window has painted the view
    // and the loop has turned, a screen above and below the view is ready to be scrolled into,
    // and what lies over two screens away holds nothing.
    for (const auto y : { 0, screen, 6 * screen, 5 * screen })
    {
        SCOPED_TRACE (y);
        viewport.setViewPosition (0, y);
        paintView();
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              {
            for (auto* tile : tiles)
                if (near (tile, y) && ! tile->hasPreparedText())
                    return false;
            return true; }));

        for (int i = 0; i < tiles.size(); ++i)
        {
            if (near (tiles[i], y))
            {
                EXPECT_TRUE (tiles[i]->hasPreparedText()) << i;
            }
            else if (far (tiles[i], y))
            {
                EXPECT_FALSE (tiles[i]->hasPreparedText()) << i;
            }

            if (near (tiles[i], y))
                EXPECT_FALSE (tiles[i]->isLayoutPending()) << i;
        }
    }

    // Scrolled a screen on, the paint shapes no text: the status lines were laid out ahead.
    const auto nextScreen = [&]
    {
        juce::Array<ProductTile*> result;
        for (auto* tile : tiles)
            if (within (tile, 6 * screen, 7 * screen))
                result.add (tile);
        return result;
    }();
    ASSERT_FALSE (nextScreen.isEmpty());

    juce::Array<int> layouts;
    for (auto* tile : nextScreen)
        layouts.add (tile->getMessage().getLayoutCount());

    viewport.setViewPosition (0, 6 * screen);
    paintView();

    for (int i = 0; i < nextScreen.size(); ++i)
    {
        EXPECT_EQ (nextScreen[i]->getMessage().getLayoutCount(), layouts[i]) << i;
        EXPECT_TRUE (nextScreen[i]->hasPreparedText()) << i;
    }
}

TEST_F (CatalogViewTest, TilesAScreenAwayAreDrawnAheadAndTheFrameThatShowsThemOnlyCopiesThem)
{
    struct CountingLook : kestro::gui::LookAndFeel_Light
    {
        void drawTextButton (juce::Graphics& g, kestro::gui::TextButton& b, bool highlighted, bool down) override
        {
            if (auto* tile = b.findParentComponentOfClass<ProductTile>())
                drawn.insert (tile);
            LookAndFeel_Light::drawTextButton (g, b, highlighted, down);
        }

        std::set<ProductTile*> drawn; // the tiles whose button was drawn
    } look;

    view.setLookAndFeel (&look);
    const juce::ScopeGuard noLook { [this]
                                    { view.setLookAndFeel (nullptr); } };
    view.setEntries (manyEntries (120), {});
    view.makeRemainingTiles();
    const auto tiles = instruments().getVisibleTilesInOrder();
    auto& viewport = view.getViewport();
    const auto screen = viewport.getViewHeight();

    // The screen's own tiles are drawn by the window's paint; those of the screen below, ahead.
    const auto drawnAheadAt = [&] (ProductTile* tile, int y)
    { return within (tile, y - screen, y + 2 * screen) && ! within (tile, y, y + screen); };

    paintView();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          {
        for (auto* tile : tiles)
            if (drawnAheadAt (tile, 0) != tile->isDrawnAhead())
                return false;
        return true; }));

    // The next screen's frame draws none of them again: it copies them.
    look.drawn.clear();
    viewport.setViewPosition (0, screen);
    paintView();
    int copied = 0;

    for (auto* tile : tiles)
    {
        if (! drawnAheadAt (tile, 0) || ! within (tile, screen, 2 * screen))
            continue;

        ++copied;
        EXPECT_EQ (look.drawn.count (tile), 0u) << tile->getProduct().id;
    }

    EXPECT_GT (copied, 0);

    // Back a screen, as a reader does: the screen two below keeps its drawing, so that scrolling
    // on again at once only copies it.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          {
        for (auto* tile : tiles)
            if (drawnAheadAt (tile, screen) && ! tile->isDrawnAhead())
                return false;
        return true; }));

    const auto twoBelow = [&] (ProductTile* tile)
    { return within (tile, 2 * screen, 3 * screen) && ! within (tile, screen, 2 * screen); };

    viewport.setViewPosition (0, 0);
    paintView();
    kestro::test::pumpFor (200);

    for (auto* tile : tiles)
        if (twoBelow (tile))
            EXPECT_TRUE (tile->isDrawnAhead()) << tile->getProduct().id;

    viewport.setViewPosition (0, screen);
    paintView();
    look.drawn.clear();
    viewport.setViewPosition (0, 2 * screen);
    paintView();
    copied = 0;

    for (auto* tile : tiles)
    {
        if (! twoBelow (tile))
            continue;

        ++copied;
        EXPECT_EQ (look.drawn.count (tile), 0u) << tile->getProduct().id;
    }

    EXPECT_GT (copied, 0);

    // Far again, they let their images go.
    viewport.setViewPosition (0, 6 * screen);
    paintView();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          {
        for (auto* tile : tiles)
            if (drawnAheadAt (tile, 6 * screen) ? ! tile->isDrawnAhead() : (! within (tile, 4 * screen, 9 * screen) && tile->isDrawnAhead()))
                return false;
        return true; }));
}

TEST_F (CatalogViewTest, AfterAScrollTheTextOfTheTilesAScreenAwayWaitsForThePaint)
{
    view.setEntries (manyEntries (120), {});
    view.makeRemainingTiles();
    const auto tiles = instruments().getVisibleTilesInOrder();
    auto& viewport = view.getViewport();
    const auto screen = viewport.getViewHeight();
    const auto allPrepared = [&] (int from, int to)
    {
        for (auto* tile : tiles)
            if (within (tile, from, to) && ! tile->hasPreparedText())
                return false;
        return true;
    };

    paintView();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return allPrepared (0, 2 * screen); }));

    // A screen down: the screen shown was prepared ahead, and the one below it waits until the
    // window has shown the new one, so that its slices do not fall in the turn of that paint.
    viewport.setViewPosition (0, screen);
    kestro::test::pumpFor (300);

    for (auto* tile : tiles)
        if (within (tile, 2 * screen, 3 * screen) && ! within (tile, 0, 2 * screen))
            EXPECT_FALSE (tile->hasPreparedText()) << tile->getProduct().id;

    paintView();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return allPrepared (0, 3 * screen); }));

    // A jump far down: the screen shown is prepared before any paint, the rest after it. Its
    // first tiles in the move itself: the window's frame tick may come before the view's timer.
    viewport.setViewPosition (0, 6 * screen);
    const auto firstShown = std::find_if (tiles.begin(), tiles.end(), [&] (ProductTile* tile)
                                          { return within (tile, 6 * screen, 7 * screen); });
    ASSERT_NE (firstShown, tiles.end());
    EXPECT_TRUE ((*firstShown)->hasPreparedText());

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return allPrepared (6 * screen, 7 * screen); }));

    for (auto* tile : tiles)
        if (within (tile, 7 * screen, 8 * screen) && ! within (tile, 6 * screen, 7 * screen))
            EXPECT_FALSE (tile->hasPreparedText()) << tile->getProduct().id;

    paintView();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return allPrepared (5 * screen, 8 * screen); }));
}

TEST_F (CatalogViewTest, ALongCatalogMakesTheScreensTilesFirstAndTheRestOnLaterTurns)
{
    // 500 titles in reverse of their ids: the display order is not the entries' order.
    juce::Array<CatalogEntry> entries;
    for (int i = 0; i < 500; ++i)
        entries.add (entry (1 + i, "Product " + juce::String (499 - i).paddedLeft ('0', 4)));

    view.setEntries (entries, {});

    // The screen's rows are made, and the section already has the height of all 500.
    const auto screenTiles = instruments().getTiles().size();
    EXPECT_GE (screenTiles, 9u);
    EXPECT_LT (screenTiles, 100u);
    EXPECT_TRUE (instruments().getTiles().count (500)) << "the first title";
    EXPECT_EQ (instruments().getNumVisibleTiles(), 500);
    EXPECT_EQ (instruments().getHeight(), CatalogLayout::sectionHeight (instruments().getLayout(), 1000, 500));
    EXPECT_EQ (view.getDraft().entries.size(), 500) << "waiting products count in the selection";

    // A tick for a product whose tile waits: its tile starts from it.
    auto ticked = entries[0].getState();
    ticked.statusText = "Downloading 40%";
    view.refreshEntry (ticked);

    // Scrolled to the end: the last rows are made at once.
    view.getViewport().setViewPosition (0, view.getContent().getHeight());
    EXPECT_TRUE (instruments().getTiles().count (1)) << "the last title";

    ASSERT_TRUE (kestro::test::pumpUntil ([this]
                                          { return ! view.hasWaitingTiles(); }));
    EXPECT_EQ (instruments().getTiles().size(), 500u);
    EXPECT_EQ (instruments().getTiles().at (1)->getState().statusText, "Downloading 40%");

    // Every tile where the whole section's layout puts it.
    const auto tiles = instruments().getVisibleTilesInOrder();
    ASSERT_EQ (tiles.size(), 500);
    for (int i = 0; i < tiles.size(); i += 37)
    {
        EXPECT_EQ (tiles[i]->getProduct().id, 500 - i);
        EXPECT_EQ (tiles[i]->getBounds(), CatalogLayout::tileBounds (instruments().getLayout(), 1000, 62, i));
    }
}

TEST_F (CatalogViewTest, TheTilesTheScreenWillShowAreMadeAndShapedBeforeTheEntriesShow)
{
    // The program's first showing: an empty catalog, then 5,000 products taken in slices. When
    // the sections show them, the screen's tiles are made, laid out and their texts shaped
    // already: the turn that shows them (the window's paint often falls due in it) only places them.
    view.setEntries ({}, {});
    juce::Array<CatalogEntry> entries;
    for (int i = 0; i < 5000; ++i)
        entries.add (entry (1 + i, "Product " + juce::String (4999 - i).paddedLeft ('0', 4)));

    CatalogView::Entries shown;
    for (const auto& e : entries)
        shown.add (&e);

    view.setShownEntries (shown, {});
    ASSERT_TRUE (view.getContent().isTakingEntries()) << "5,000 are taken in slices";

    // Turn by turn, so that nothing after the turn that shows them runs first.
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (view.getContent().isTakingEntries() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    ASSERT_FALSE (view.getContent().isTakingEntries());
    const auto screen = view.getViewport().getViewHeight();
    int onScreen = 0;

    for (auto* tile : instruments().getVisibleTilesInOrder())
    {
        if (! within (tile, 0, screen))
            continue;

        ++onScreen;
        EXPECT_TRUE (tile->isVisible()) << tile->getProduct().id;
        EXPECT_FALSE (tile->isLayoutPending()) << tile->getProduct().id;
        EXPECT_TRUE (tile->hasPreparedText()) << tile->getProduct().id;
        EXPECT_EQ (tile->getMessage().getLayoutCount(), 1) << tile->getProduct().id;
    }

    EXPECT_GE (onScreen, 9);
    EXPECT_EQ (instruments().getVisibleTilesInOrder().getFirst()->getProduct().id, 5000) << "the first title";
}

TEST_F (CatalogViewTest, NewStatesWhileTheEntriesAreTakenInSlicesEndOnTheirTiles)
{
    // 300 shown, the screen's tiles made; then new states for all of them, taken a slice at a
    // time, while ticks arrive for products taken already and still to take.
    view.setEntries (manyEntries (300), {});
    ASSERT_TRUE (instruments().getTiles().count (1)) << "the first title's tile is made";

    juce::Array<CatalogEntry> installed;
    for (int i = 0; i < 300; ++i)
        installed.add (tileState (1 + i, "Product " + juce::String (i).paddedLeft ('0', 4), ProductTileState::installed));

    CatalogView::Entries shown;
    for (const auto& e : installed)
        shown.add (&e);

    instruments().beginEntries (shown);
    ASSERT_FALSE (instruments().takeEntriesUntil (0.0)) << "a slice, not all";

    const struct
    {
        int id;
        juce::String title;
    } ticks[] = {
        { 1, "Product 0000" }, // taken, its tile made
        { 2, "AAA" }, // taken, its tile waiting: renamed to the front
        { 299, "AAB" }, // still to take, renamed
        { 300, "Product 0299" }, // still to take
    };

    for (const auto& t : ticks)
    {
        auto state = tileState (t.id, t.title, ProductTileState::downloading);
        state.statusText = "Downloading 40%";
        view.refreshEntry (state);
    }

    view.makeRemainingTiles();
    ASSERT_FALSE (view.hasWaitingTiles());
    ASSERT_EQ (instruments().getTiles().size(), 300u);

    for (const auto& t : ticks)
    {
        SCOPED_TRACE (t.id);
        const auto& state = instruments().getTiles().at (t.id)->getState();
        EXPECT_EQ (state.statusText, "Downloading 40%");
        EXPECT_EQ (state.product.title, t.title);
    }

    EXPECT_EQ (instruments().getTiles().at (3)->getState().status, ProductTileState::installed);
    EXPECT_EQ (instrumentOrder()[0], "2");
    EXPECT_EQ (instrumentOrder()[1], "299");

    // The draft from the same states: the four downloading are busy, the rest installed.
    ASSERT_EQ (view.getDraft().entries.size(), 300);
    int busy = 0;
    for (const auto& e : view.getDraft().entries)
        busy += e.busy ? 1 : 0;
    EXPECT_EQ (busy, 4);
}

TEST_F (CatalogViewTest, ShowingTheEntriesLeavesWhatItDropsToTheWorkerAndShowsEveryOneInOrder)
{
    // 500 titles in reverse of their ids: the display order is not the entries' order.
    juce::Array<CatalogEntry> entries;
    for (int i = 0; i < 500; ++i)
        entries.add (entry (1 + i, "Product " + juce::String (499 - i).paddedLeft ('0', 4)));

    kestro::test::HeldCatalogWorker held;
    view.setEntries (entries, {});

    // The last title's tile still waits: its state is shared by its entry, by the section and,
    // until the worker frees what the showing dropped, by the section's intake.
    const auto& lastTitle = entries.getReference (0).shareState();
    ASSERT_EQ (instruments().getTiles().count (1), 0u);
    EXPECT_EQ (lastTitle.use_count(), 3) << "nothing of the intake freed in the showing's turn";

    ASSERT_TRUE (held.release());
    EXPECT_EQ (lastTitle.use_count(), 2);

    view.makeRemainingTiles();
    const auto tiles = instruments().getVisibleTilesInOrder();
    ASSERT_EQ (tiles.size(), 500);
    for (int i = 0; i < tiles.size(); ++i)
        ASSERT_EQ (tiles[i]->getProduct().id, 500 - i) << i;

    // The draft in the entries' order.
    ASSERT_EQ (view.getDraft().entries.size(), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (view.getDraft().entries[i].member.productId, 1 + i) << i;
}

TEST_F (CatalogViewTest, NewStatesWhileTheDraftIsGatheredReachIt)
{
    const auto entries = manyEntries (300);
    CatalogView::Entries shown;
    for (const auto& e : entries)
        shown.add (&e);

    auto& content = view.getContent();
    content.beginSections (shown, {});
    ASSERT_TRUE (content.takeSectionsUntil (std::numeric_limits<double>::infinity()));
    ASSERT_FALSE (content.gatherDraftUntil (0.0)) << "a slice, not all";

    const auto downloading = [this] (int id)
    { view.refreshEntry (entry (id, "Product " + juce::String (id - 1).paddedLeft ('0', 4), ProductTileState::downloading)); };

    // The first product's draft entry is gathered already, the last one's still to gather.
    downloading (1);
    downloading (300);

    // All gathered, their offers being counted: one more changes what is offered.
    for (int i = 0; i < 5; ++i)
        ASSERT_FALSE (content.gatherDraftUntil (0.0));
    downloading (2);

    view.makeRemainingTiles();
    const auto& draft = view.getDraft();
    ASSERT_EQ (draft.entries.size(), 300);
    EXPECT_TRUE (draft.entries.getReference (0).busy);
    EXPECT_TRUE (draft.entries.getReference (299).busy);
    EXPECT_EQ (std::count_if (draft.entries.begin(), draft.entries.end(), [] (const auto& e)
                              { return e.busy; }),
               3);

    // The bar's counts are those of the entries taken.
    SelectionDraft recounted;
    recounted.takeEntries (juce::Array<SelectionDraft::Entry> (draft.entries));
    EXPECT_EQ (draft.getSummary().installCount, 297);
    EXPECT_EQ (draft.getSummary().installCount, recounted.getSummary().installCount);
    EXPECT_EQ (draft.getSummary().uninstallCount, recounted.getSummary().uninstallCount);
}

TEST_F (CatalogViewTest, AWaitingProductRenamedTakesItsNewPlace)
{
    juce::Array<CatalogEntry> entries;
    for (int i = 0; i < 500; ++i)
        entries.add (entry (1 + i, "Product " + juce::String (499 - i).paddedLeft ('0', 4)));

    view.setEntries (entries, {});
    ASSERT_EQ (instruments().getTiles().count (250), 0u) << "its tile still waits";

    auto renamed = entries[249].getState();
    renamed.product.title = "AAA";
    entries.set (249, renamed);
    view.setEntries (entries, {});
    view.makeRemainingTiles();

    const auto tiles = instruments().getVisibleTilesInOrder();
    ASSERT_EQ (tiles.size(), 500);
    EXPECT_EQ (tiles[0]->getProduct().id, 250);
}

TEST_F (CatalogViewTest, HundredTilesAllInsideTheirSection)
{
    view.setEntries (manyEntries (100), {});
    view.makeRemainingTiles();
    ASSERT_EQ (instruments().getWidth(), 1000);

    for (auto* tile : instruments().getVisibleTilesInOrder())
        EXPECT_TRUE (instruments().getLocalBounds().contains (tile->getBounds())) << tile->getBounds().toString();

    EXPECT_GE (view.getContent().getHeight(), instruments().getBottom());
}

TEST_F (CatalogViewTest, FilteredOutTilesAreHiddenAndComeBackAsTheSameObject)
{
    view.setEntries ({ entry (1, "Alpha"), entry (2, "Bravo") }, {});
    auto* bravo = instruments().getTiles().at (2).get();

    auto installed = entry (2, "Bravo", ProductTileState::installed);
    view.setEntries ({ entry (1, "Alpha") }, {});
    EXPECT_FALSE (bravo->isVisible());
    EXPECT_EQ (instruments().getTiles().size(), 2u);
    EXPECT_EQ (view.getDraft().entries.size(), 1) << "hidden tiles leave the draft";

    view.setEntries ({ entry (1, "Alpha"), installed }, {});
    EXPECT_EQ (instruments().getTiles().at (2).get(), bravo);
    EXPECT_TRUE (bravo->isVisible());
    EXPECT_EQ (bravo->getState().status, ProductTileState::installed);
}

TEST_F (CatalogViewTest, TilesAreOrderedByTitleIgnoringCaseThenById)
{
    view.setEntries ({ entry (9, "beta"), entry (3, "Beta"), entry (5, "alpha"), entry (1, "BETA two") }, {});
    EXPECT_EQ (instrumentOrder(), juce::StringArray ("5", "3", "9", "1"));
}

TEST_F (CatalogViewTest, ARefreshReachesTheTilesThatChangedAndOrdersByTheNewTitles)
{
    view.setEntries ({ entry (1, "Alpha"), entry (2, "Bravo"), entry (3, "Charlie") }, {});
    const auto place = [this] (int id)
    { return instruments().getTiles().at (id)->getPosition(); };
    const auto firstPlace = place (1), secondPlace = place (2), thirdPlace = place (3);

    // A new status, a new title and a product change that leaves the status as it was.
    auto bravoState = tileState (2, "Bravo", ProductTileState::installed);
    bravoState.statusText = "Installed";
    const CatalogEntry bravo (bravoState);
    auto charlie = entry (3, "Aardvark");
    auto alphaState = tileState (1, "Alpha");
    alphaState.product.installedLocation = "/opt/alpha";
    view.setEntries ({ alphaState, bravo, charlie }, {});

    auto& bravoTile = *instruments().getTiles().at (2);
    EXPECT_EQ (bravoTile.getState().status, ProductTileState::installed);
    EXPECT_EQ (bravoTile.getMessage().getText(), "Installed");
    EXPECT_EQ (instruments().getTiles().at (1)->getProduct().installedLocation, "/opt/alpha");
    EXPECT_EQ (instrumentOrder(), juce::StringArray ("3", "1", "2"));
    EXPECT_EQ (place (3), firstPlace);
    EXPECT_EQ (place (1), secondPlace);
    EXPECT_EQ (place (2), thirdPlace);

    // A tick that renames a product moves its tile; one that does not leaves the order.
    auto zulu = tileState (1, "Zulu");
    view.refreshEntry (zulu);
    EXPECT_EQ (instrumentOrder(), juce::StringArray ("3", "2", "1"));
    EXPECT_EQ (place (1), thirdPlace);

    zulu.statusText = "Downloading 10 %";
    view.refreshEntry (zulu);
    EXPECT_EQ (instrumentOrder(), juce::StringArray ("3", "2", "1"));

    // A product filtered out and back takes its place by title again.
    view.setEntries ({ charlie, bravo }, {});
    EXPECT_EQ (instrumentOrder(), juce::StringArray ("3", "2"));
    view.setEntries ({ charlie, bravo, entry (1, "Bravissimo") }, {});
    EXPECT_EQ (instrumentOrder(), juce::StringArray ("3", "1", "2"));
}

TEST_F (CatalogViewTest, TileActionsReachTheViewsCallbacksWithTheProduct)
{
    view.setEntries ({ entry (1, "Alpha", ProductTileState::downloading) }, {});
    auto& tile = *instruments().getTiles().at (1);

    juce::StringArray calls;
    view.onProductAction = [&] (const auto& product, ProductAction action)
    { calls.add (juce::String (product.id) + " " + juce::String ((int) action)); };

    tile.getMainButton().onClick();
    tile.onAction (tile, ProductAction::viewReleaseNotes);
    EXPECT_EQ (calls, juce::StringArray ("1 " + juce::String ((int) ProductAction::cancel), "1 4"));

    view.onProductAction = nullptr;
    tile.getMainButton().onClick(); // an empty view callback is skipped
}

TEST_F (CatalogViewTest, MultiSelectAndBatches)
{
    view.setEntries ({ entry (1, "Alpha"), entry (2, "Bravo", ProductTileState::queued), entry (3, "Charlie", ProductTileState::installed) }, {});
    auto& bar = view.getMultiSelectBar();
    EXPECT_EQ (bar.getSelectButton().getButtonText(), "Select");

    view.toggleMultiSelectMode();
    EXPECT_EQ (bar.getSelectButton().getButtonText(), "Done");
    EXPECT_TRUE (instruments().getTiles().at (1)->getSelectButton().isVisible());
    EXPECT_FALSE (instruments().getTiles().at (2)->getSelectButton().isVisible()) << "busy tiles keep their buttons";

    auto& alpha = *instruments().getTiles().at (1);
    alpha.setSelected (true);
    alpha.onSelectionToggled (alpha);
    EXPECT_TRUE (view.getDraft().isSelected (1));
    EXPECT_EQ (bar.getInstallButton().getButtonText(), "Install 1");

    // Leaving multi-select clears the selection.
    view.toggleMultiSelectMode();
    EXPECT_FALSE (view.getDraft().isSelected (1));
    EXPECT_FALSE (alpha.getSelectButton().isVisible());

    // A batch starting while selecting leaves multi-select mode and offers no installs.
    view.toggleMultiSelectMode();
    view.setBatchRunning (true);
    EXPECT_FALSE (view.getDraft().selecting);
    EXPECT_EQ (bar.getSelectButton().getButtonText(), "Select");
    EXPECT_FALSE (bar.getInstallButton().isEnabled());

    // The bar's choices do nothing while the member lists are empty.
    int installs = 0;
    view.onInstallSelected = [&] (juce::Array<Batch::Member>)
    { ++installs; };
    bar.onInstallSelected();
    EXPECT_EQ (installs, 0);
}

TEST_F (CatalogViewTest, ViewModeChangesReachHiddenSectionsToo)
{
    view.setEntries ({ entry (1, "Alpha") }, { entry (2, "Strings", ProductTileState::available, false) });
    view.setEntries ({ entry (1, "Alpha") }, {});
    ASSERT_FALSE (sounds().isVisible());

    auto& strings = *sounds().getTiles().at (2);
    view.setViewMode (ProductTile::grid); // the current mode: nothing
    EXPECT_EQ (strings.getViewMode(), ProductTile::grid);
    view.setViewMode (ProductTile::list);
    EXPECT_EQ (strings.getViewMode(), ProductTile::list);
}
} // namespace
