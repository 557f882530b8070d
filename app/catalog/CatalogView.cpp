#include "app/catalog/CatalogView.h"

#include "app/AppTrace.h"
#include "app/ImageLibrary.h"
#include "gui/look/Fonts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

//==============================================================================
CatalogView::Content::Section::Section (CatalogView& owner, const juce::String& titleToShow) : view (owner), titleText (titleToShow), title (titleToShow)
{
    addAndMakeVisible (title);
}

const LayoutParams& CatalogView::Content::Section::getLayout() const noexcept
{
    return view.viewMode == ProductTile::list ? listLayout : gridLayout;
}

//==============================================================================
struct CatalogView::Content::Section::Intake
{
    // One entry taken: its state (the newest, should a refresh come meanwhile) and, once its
    // slice took it, its title's sort key and its part of the selection draft.
    struct Incoming
    {
        int id = 0;
        std::shared_ptr<const ProductTileState> state;
        bool taken = false, repeated = false;
        juce::String key;
        SelectionDraft::Entry draftEntry;
    };

    std::vector<Incoming> incoming;
    size_t next = 0;
    std::unordered_set<int> ids;
    size_t given = 0;
    std::unordered_map<int, std::shared_ptr<const ProductTileState>> waiting;
    std::vector<ProductTile*> comingBack;
    bool orderStale = false;
    std::optional<std::vector<int>> sortedOrder;

    // Where each id's entry is, made when a refresh first needs it.
    std::unordered_map<int, size_t> positions;
};

CatalogView::Content::Section::~Section() = default;

void CatalogView::Content::Section::setEntries (const Entries& entries)
{
    beginEntries (entries);
    takeEntriesUntil (std::numeric_limits<double>::infinity());
    finishEntries();
}

void CatalogView::Content::Section::beginEntries (const Entries& entries)
{
    // Only the states are shared here: everything else waits for the slices.
    intake = std::make_unique<Intake>();
    intake->incoming.reserve ((size_t) entries.size());

    for (const auto* entry : entries)
        intake->incoming.push_back ({ entry->getProduct().id, entry->shareState() });
}

bool CatalogView::Content::Section::takeEntriesUntil (double deadlineMs)
{
    jassert (intake != nullptr);
    auto& in = *intake;

    // At least a few a call, so a slice always gets on.
    constexpr size_t leastASlice = 64;
    const auto first = in.next;

    while (in.next < in.incoming.size())
    {
        auto& incoming = in.incoming[in.next++];
        const auto id = incoming.id;

        if (! in.ids.insert (id).second)
        {
            incoming.repeated = true;
            continue;
        }

        const auto& state = *incoming.state;
        incoming.taken = true;
        incoming.key = state.product.title.toUpperCase();
        incoming.draftEntry = SelectionDraft::Entry::of (state);

        if (const auto found = tiles.find (id); found != tiles.end())
        {
            auto& tile = *found->second;

            if (tile.isVisible() && tile.getProduct().title != state.product.title)
                in.orderStale = true;

            // An unchanged state is skipped by the tile itself.
            tile.setState (state);

            if (! tile.isVisible())
                in.comingBack.push_back (&tile);
        }
        else
        {
            // A waiting product renamed moves too.
            const auto waits = waiting.find (id);
            in.orderStale = in.orderStale || waits == waiting.end() || waits->second->product.title != state.product.title;
            in.waiting.emplace (id, incoming.state);
        }

        if (in.next - first >= leastASlice && juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
            return false;
    }

    if (! in.sortedOrder.has_value())
    {
        // The sort on a slice of its own when this one is spent.
        if (in.next > first && juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
            return false;

        std::vector<std::pair<juce::String, int>> keyed;
        keyed.reserve (in.ids.size());

        for (const auto& incoming : in.incoming)
            if (incoming.taken)
                keyed.emplace_back (incoming.key, incoming.id);

        sortByTitle (keyed);
        std::vector<int> sorted;
        sorted.reserve (keyed.size());

        for (const auto& [key, id] : keyed)
            sorted.push_back (id);

        in.sortedOrder = std::move (sorted);
    }

    return true;
}

bool CatalogView::Content::Section::giveDraftEntriesUntil (SelectionDraft::Staged& draftEntries, double deadlineMs)
{
    jassert (intake != nullptr && intake->next >= intake->incoming.size());
    auto& in = *intake;
    constexpr size_t leastASlice = 64;
    const auto first = in.given;

    while (in.given < in.incoming.size())
    {
        // A new state meanwhile reaches the entries given through the view, those still here
        // through their incoming entry.
        if (auto& incoming = in.incoming[in.given++]; incoming.taken)
            draftEntries.add (std::move (incoming.draftEntry));

        if (in.given - first >= leastASlice && juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
            return in.given >= in.incoming.size();
    }

    return true;
}

void CatalogView::Content::Section::finishEntries()
{
    jassert (intake != nullptr && intake->next >= intake->incoming.size() && intake->sortedOrder.has_value());
    auto in = std::move (intake);
    auto orderStale = in->orderStale;

    // Made meanwhile (the screen's tiles after a scroll, or a slice of them): their tile takes
    // the state taken for them.
    for (auto& [id, tile] : tiles)
    {
        if (const auto found = in->waiting.find (id); found != in->waiting.end())
        {
            tile->setState (*found->second);
            in->waiting.erase (found);
        }
    }

    // Filtered out: hidden with its last state, shown again as the same tile when it comes back.
    for (auto& [id, tile] : tiles)
    {
        if (tile->isVisible() && in->ids.count (id) == 0)
        {
            tile->setVisible (false);
            orderStale = true;
        }
    }

    for (const auto& [id, state] : waiting)
        orderStale = orderStale || in->ids.count (id) == 0;

    waiting = std::move (in->waiting);

    if (orderStale || ! in->comingBack.empty())
    {
        order = std::move (*in->sortedOrder);
        nextToMake = 0;
    }

    // A tile coming back is placed while hidden: moving a showing tile costs a call to the
    // display server.
    resized();

    for (auto* tile : in->comingBack)
        tile->setVisible (true);

    // A hundred thousand entries, keys and shares of states take longer to free than a frame.
    view.worker->release (std::move (in));
}

bool CatalogView::Content::Section::refreshEntry (const std::shared_ptr<const ProductTileState>& shared)
{
    const auto& state = *shared;
    const auto id = state.product.id;
    bool retitled = false;

    if (intake != nullptr)
        refreshIntake (shared);

    if (const auto found = waiting.find (id); found != waiting.end())
    {
        retitled = found->second->product.title != state.product.title;
        found->second = shared;
    }
    else if (const auto made = tiles.find (id); made != tiles.end())
    {
        auto& tile = *made->second;
        retitled = tile.isVisible() && tile.getProduct().title != state.product.title;
        tile.setState (state);
        view.syncMultiSelect (tile);

        if (! tile.isVisible())
            return false;
    }
    else
    {
        return false;
    }

    if (retitled)
        tileRetitled();

    return true;
}

void CatalogView::Content::Section::refreshIntake (const std::shared_ptr<const ProductTileState>& shared)
{
    // The entry being taken gets the new state too, or its slice (or what it took) would bring
    // the old one back over the tile's.
    auto& in = *intake;
    const auto id = shared->product.id;

    if (in.positions.empty())
        for (size_t i = 0; i < in.incoming.size(); ++i)
            in.positions.emplace (in.incoming[i].id, i);

    const auto found = in.positions.find (id);

    if (found == in.positions.end())
        return;

    auto& incoming = in.incoming[found->second];
    incoming.state = shared;

    if (! incoming.taken)
        return;

    if (const auto key = shared->product.title.toUpperCase(); key != incoming.key)
    {
        incoming.key = key;
        in.orderStale = true;
        in.sortedOrder.reset();
    }

    incoming.draftEntry = SelectionDraft::Entry::of (*shared);

    if (const auto waits = in.waiting.find (id); waits != in.waiting.end())
        waits->second = shared;
}

const juce::String& CatalogView::Content::Section::titleOf (int id) const
{
    if (const auto found = waiting.find (id); found != waiting.end())
        return found->second->product.title;

    return tiles.at (id)->getProduct().title;
}

void CatalogView::Content::Section::sortByTitle (std::vector<std::pair<juce::String, int>>& keyed)
{
    // By the titles in capitals, made once each: what compareIgnoreCase compares, without
    // folding both titles' case again at every comparison of a long sort. UTF-8 bytes sort as
    // their code points do.
    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b)
               {
        const auto byTitle = std::strcmp (a.first.toRawUTF8(), b.first.toRawUTF8());
        return byTitle != 0 ? byTitle < 0 : a.second < b.second; });
}

void CatalogView::Content::Section::sortOrder()
{
    std::vector<std::pair<juce::String, int>> keyed;
    keyed.reserve (order.size());

    for (const auto id : order)
        keyed.emplace_back (titleOf (id).toUpperCase(), id);

    sortByTitle (keyed);

    for (size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].second;

    nextToMake = 0;
}

void CatalogView::Content::Section::tileRetitled()
{
    sortOrder();
    resized();
}

void CatalogView::Content::Section::applyViewMode (ProductTile::ViewMode mode)
{
    for (auto& [id, tile] : tiles)
        tile->setViewMode (mode);
}

juce::Array<ProductTile*> CatalogView::Content::Section::getVisibleTilesInOrder() const
{
    juce::Array<ProductTile*> result;

    for (const auto id : order)
        if (const auto found = tiles.find (id); found != tiles.end())
            result.add (found->second.get());

    return result;
}

int CatalogView::Content::Section::tilesTop() const
{
    return tilesTopIn (getLayout(), getHeight());
}

int CatalogView::Content::Section::tilesTopIn (const LayoutParams& layout, int height)
{
    const auto titleH = std::min (height, layout.titleHeight);
    return titleH + std::min (height - titleH, layout.titleGap);
}

std::unique_ptr<ProductTile> CatalogView::Content::Section::createTile (const ProductTileState& state, juce::Rectangle<int> bounds)
{
    auto tile = std::make_unique<ProductTile> (view.imageLibrary);
    tile->setLayoutDeferred (true);
    tile->setViewMode (view.viewMode);
    tile->setState (state);
    initialiseTileCallbacks (*tile);
    view.syncMultiSelect (*tile);
    tile->setBounds (bounds);
    return tile;
}

void CatalogView::Content::Section::makeTile (int index)
{
    const auto id = order[(size_t) index];
    const auto found = waiting.find (id);

    if (found == waiting.end())
        return;

    // Made already for the entries being taken: shown here too, and taken by them as it is.
    if (const auto made = tiles.find (id); made != tiles.end())
    {
        made->second->setState (*found->second);
        waiting.erase (found);
        made->second->setBounds (CatalogLayout::tileBounds (getLayout(), getWidth(), tilesTop(), index));
        made->second->setVisible (true);
        return;
    }

    // Placed before it joins the window, where every move would ask the display server.
    auto tile = createTile (*found->second, CatalogLayout::tileBounds (getLayout(), getWidth(), tilesTop(), index));
    waiting.erase (found);
    addAndMakeVisible (*tile);
    tiles[id] = std::move (tile);
}

void CatalogView::Content::Section::prepareTilesIn (juce::Range<int> ys)
{
    const auto range = CatalogLayout::indicesIn (getLayout(), getWidth(), tilesTop(), (int) order.size(), ys);

    for (auto i = range.getStart(); i < range.getEnd(); ++i)
    {
        if (! waiting.empty())
            makeTile (i);

        // Laid out before the paint: children placed during a paint ask for another one.
        if (const auto found = tiles.find (order[(size_t) i]); found != tiles.end())
            found->second->layOutIfPending();
    }
}

int CatalogView::Content::Section::getNumIncomingTiles() const noexcept
{
    if (intake != nullptr && intake->sortedOrder.has_value())
        return (int) intake->sortedOrder->size();

    return (int) order.size();
}

bool CatalogView::Content::Section::prepareIncomingIn (juce::Rectangle<int> boundsToShowIn, juce::Range<int> ys, double deadlineMs)
{
    if (intake == nullptr || ! intake->sortedOrder.has_value())
        return true;

    auto& in = *intake;
    const auto& incomingOrder = *in.sortedOrder;
    const auto& layout = getLayout();

    // Placed where the section will place them once it shows them, so they are not laid out again.
    const auto width = boundsToShowIn.getWidth();
    const auto top = tilesTopIn (layout, boundsToShowIn.getHeight());
    const auto range = CatalogLayout::indicesIn (layout, width, top, (int) incomingOrder.size(), ys);

    for (auto i = range.getStart(); i < range.getEnd(); ++i)
    {
        const auto id = incomingOrder[(size_t) i];
        const auto found = in.waiting.find (id);

        if (found == in.waiting.end() || tiles.count (id) != 0)
            continue;

        // Made, laid out and shaped while nothing shows it: no call to the display server, and
        // the turn that shows the entries (a paint often falls due in it) has that much less.
        auto tile = createTile (*found->second, CatalogLayout::tileBounds (layout, width, top, i));
        tile->prepareText();
        addChildComponent (*tile);
        in.comingBack.push_back (tile.get());

        if (tile->hasPreparedText())
            textHeld.push_back (tile.get());

        tiles[id] = std::move (tile);

        if (juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
            return false;
    }

    return true;
}

bool CatalogView::Content::Section::prepareTextIn (juce::Range<int> ys, juce::Range<int> shown, juce::Range<int> kept, double deadlineMs, bool shownOnly)
{
    // Far from the screen again (or filtered out): the glyphs and the drawing go, so only tiles
    // near the screen hold any. Not before the paint of a jump: that turn has its own to do.
    if (! shownOnly)
        textHeld.erase (std::remove_if (textHeld.begin(), textHeld.end(), [kept] (ProductTile* tile)
                                        {
                        const auto keep = tile->hasPreparedText() && tile->isVisible() && kept.intersects ({ tile->getY(), tile->getBottom() });
                        if (! keep)
                        {
                            tile->releaseText();
                            tile->releaseDrawing();
                        }
                        return ! keep; }),
                        textHeld.end());

    const auto& layout = getLayout();
    const auto top = tilesTop();
    const auto count = (int) order.size();
    const auto onScreen = CatalogLayout::indicesIn (layout, getWidth(), top, count, shown.getIntersectionWith (ys));
    const auto around = CatalogLayout::indicesIn (layout, getWidth(), top, count, ys);

    // The screen's own tiles, then the ones below it, then those above it.
    const juce::Range<int> spans[] = { onScreen, { std::max (onScreen.getEnd(), around.getStart()), around.getEnd() }, { around.getStart(), std::min (onScreen.getStart(), around.getEnd()) } };

    for (const auto span : spans)
    {
        // The screen's own tiles are drawn by the window's paint (before this, if they had not been
        // drawn ahead: a jump), and a drawing made now would only be copied in their place once
        // more. Those a screen away are drawn now, so that a frame that shows them only copies them.
        const auto drawAhead = ! shownOnly && span != onScreen;

        for (auto i = span.getStart(); i < span.getEnd(); ++i)
        {
            const auto found = tiles.find (order[(size_t) i]);

            if (found == tiles.end())
                continue;

            auto& tile = *found->second;

            if (tile.hasPreparedText() && (! drawAhead || tile.isDrawnAhead()))
                continue;

            if (juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
                return false;

            // A tile with no room for its title has nothing to keep.
            const auto held = tile.hasPreparedText();
            tile.prepareText();

            if (! tile.hasPreparedText())
                continue;

            if (! held)
                textHeld.push_back (&tile);

            if (drawAhead && ! view.drawAheadWithin (tile, deadlineMs))
                return false;
        }

        if (shownOnly)
            break;
    }

    return true;
}

bool CatalogView::drawAheadWithin (ProductTile& tile, double deadlineMs)
{
    // A drawing takes a millisecond or more where the text took a fraction: started late in a
    // slice, it would carry the slice well past its end, into a paint's turn as often as not.
    // The first of a slice is always drawn, so a slice always gets on.
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (drewAheadInSlice && start + lastDrawAheadMs > deadlineMs)
        return false;

    tile.drawAhead (tileImages);
    drewAheadInSlice = true;
    lastDrawAheadMs = juce::Time::getMillisecondCounterHiRes() - start;
    return true;
}

bool CatalogView::Content::Section::makeTilesUntil (double deadlineMs)
{
    // At least one tile a call, so a slice always gets on.
    while (nextToMake < order.size() && ! waiting.empty())
    {
        makeTile ((int) nextToMake++);

        if (juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
            break;
    }

    return waiting.empty();
}

void CatalogView::Content::Section::resized()
{
    const auto w = getWidth();
    const auto& layout = getLayout();
    const auto titleH = std::min (getHeight(), layout.titleHeight);
    title.setBounds (10, 0, std::max (w - 10, 0), titleH);

    const auto top = tilesTop();

    // Unchanged bounds leave a tile alone (no resized), so a refresh costs little per tile.
    for (size_t i = 0; i < order.size(); ++i)
        if (const auto found = tiles.find (order[i]); found != tiles.end())
            found->second->setBounds (CatalogLayout::tileBounds (layout, w, top, (int) i));
}

void CatalogView::Content::Section::initialiseTileCallbacks (ProductTile& tile)
{
    tile.onAction = [this] (ProductTile& t, ProductAction action)
    {
        if (view.onProductAction)
            view.onProductAction (t.getProduct(), action);
    };

    tile.onSelectionToggled = [this] (ProductTile& t)
    {
        if (view.draft.selecting && t.getProduct().id != 0)
            view.draft.setSelected (t.getProduct().id, t.isSelected());

        view.updateMultiSelectBar();
    };
}

//==============================================================================
CatalogView::Content::Content (CatalogView& owner) : view (owner)
{
}

CatalogView::Content::~Content()
{
    // Sections go from last to first, each taking its tiles with it.
    while (! sections.isEmpty())
        sections.removeLast();
}

CatalogView::Content::Section& CatalogView::Content::sectionIn (Section*& slot, const juce::String& titleText, bool placedFirst)
{
    if (slot == nullptr)
    {
        auto section = std::make_unique<Section> (view, titleText);
        section->setEntries ({});
        slot = section.get();
        addAndMakeVisible (*slot);

        if (placedFirst)
            sections.insert (0, section.release());
        else
            sections.add (section.release());
    }

    return *slot;
}

void CatalogView::Content::beginSections (const Entries& instrumentEntries, const Entries& soundEntries)
{
    view.worker->release (std::exchange (gatheredDraft, {}));
    gatheringSection = 0;

    // Room for all at once: grown as it fills, the draft would move every entry gathered so far
    // within one slice.
    const auto most = instrumentEntries.size() + soundEntries.size();
    gatheredDraft.entries.ensureStorageAllocated (most);
    gatheredDraft.positions.reserve ((size_t) most);

    sectionIn (instrumentsSection, "Instruments", true).beginEntries (instrumentEntries);
    sectionIn (soundsSection, "Sounds", false).beginEntries (soundEntries);
    sectionIn (noProductsSection, "No Products", false).beginEntries ({});
}

bool CatalogView::Content::takeSectionsUntil (double deadlineMs)
{
    // Each section asked every time: one taken already sorts again after a retitling refresh.
    bool taken = true;

    for (auto* section : sections)
        if (section->isTakingEntries())
            taken = section->takeEntriesUntil (deadlineMs) && taken;

    return taken;
}

bool CatalogView::Content::isTakingEntries() const
{
    for (auto* section : sections)
        if (section->isTakingEntries())
            return true;

    return false;
}

bool CatalogView::Content::gatherDraftUntil (double deadlineMs)
{
    // A section shows once it took an entry: the entries of those that took any are the draft's.
    for (; gatheringSection < sections.size(); ++gatheringSection)
    {
        auto* section = sections[gatheringSection];

        if (section->isTakingEntries() && ! section->giveDraftEntriesUntil (gatheredDraft, deadlineMs))
            return false;
    }

    // Counted here, so that the draft takes them without a walk over every entry.
    return gatheredDraft.countUntil (view.draft, deadlineMs);
}

SelectionDraft::Staged CatalogView::Content::finishSections()
{
    jassert (gatheringSection >= sections.size());

    for (auto* section : sections)
    {
        if (! section->isTakingEntries())
            continue;

        section->finishEntries();
        section->setVisible (section->getNumVisibleTiles() > 0);
    }

    noProductsSection->setVisible (instrumentsSection->getNumVisibleTiles() == 0 && soundsSection->getNumVisibleTiles() == 0);
    gatheringSection = 0;
    return std::exchange (gatheredDraft, {});
}

void CatalogView::Content::moved()
{
    view.prepareTilesInView();
    view.prepareShownText();
}

void CatalogView::Content::forEachTile (const std::function<void (ProductTile&)>& function)
{
    for (auto* section : sections)
        if (section->isVisible())
            for (const auto& [id, tile] : section->getTiles())
                function (*tile);
}

void CatalogView::Content::syncMultiSelectFromOwner (CatalogView& owner)
{
    forEachTile ([&] (ProductTile& tile)
                 { owner.syncMultiSelect (tile); });
}

//==============================================================================
CatalogView::CatalogView (ImageLibrary& library) : imageLibrary (library)
{
    if (&getLookAndFeel() != &lookAndFeel)
        setLookAndFeel (&lookAndFeel);

    // It fills itself: what lies behind it is never drawn on a refresh.
    setOpaque (findColour (juce::ResizableWindow::backgroundColourId).isOpaque());

    content = std::make_unique<Content> (*this);
    multiSelectBar = std::make_unique<MultiSelectBar>();

    multiSelectBar->onToggleSelectMode = [this]
    { toggleMultiSelectMode(); };
    multiSelectBar->onInstallSelected = [this]
    {
        if (const auto members = draft.getInstallMembers(); ! members.isEmpty() && onInstallSelected)
            onInstallSelected (members);
    };
    multiSelectBar->onUninstallSelected = [this]
    {
        if (const auto members = draft.getUninstallMembers(); ! members.isEmpty() && onUninstallSelected)
            onUninstallSelected (members);
    };

    updateMultiSelectBar();

    viewport.setViewedComponent (content.get(), false);
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (*multiSelectBar);
    addAndMakeVisible (viewport);
}

CatalogView::~CatalogView()
{
    slices.stop();
    setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
    multiSelectBar.reset();
    content.reset();
}

void CatalogView::setEntries (const juce::Array<CatalogEntry>& instrumentEntries, const juce::Array<CatalogEntry>& soundEntries)
{
    const auto pointers = [] (const juce::Array<CatalogEntry>& entries)
    {
        Entries result;
        result.ensureStorageAllocated (entries.size());

        for (const auto& entry : entries)
            result.add (&entry);

        return result;
    };

    content->beginSections (pointers (instrumentEntries), pointers (soundEntries));
    continueTakingEntries (std::numeric_limits<double>::infinity());
}

void CatalogView::setShownEntries (const Entries& instrumentEntries, const Entries& soundEntries)
{
    content->beginSections (instrumentEntries, soundEntries);
    continueTakingEntries (juce::Time::getMillisecondCounterHiRes() + sliceMs);
    // The timer's next slice would otherwise fall in this turn, straight after this one.
    sliceGap.sliceEnded();
}

void CatalogView::continueTakingEntries (double deadlineMs)
{
    // What the entries show (the screen's tiles, the draft) on a slice of its own when this
    // one is half spent.
    if (! content->takeSectionsUntil (deadlineMs) || ! prepareIncomingTiles (deadlineMs) || ! content->gatherDraftUntil (deadlineMs)
        || juce::Time::getMillisecondCounterHiRes() >= deadlineMs - sliceMs / 2)
    {
        // The rest on a timer rather than by messages posted one after the other, which the
        // loop would handle back to back without a look at the window's input.
        if (! slices.isRunning())
            slices.start (1);

        return;
    }

    // Placed where they will show before they take what they show, so that the tiles made for
    // them ahead stay as they were laid out.
    forEachIncomingSection ([] (Content::Section& section, juce::Rectangle<int> bounds)
                            { section.setBounds (bounds); });

    // The previous entries' share of the memory goes with the worker too.
    worker->release (draft.takeStaged (content->finishSections()));
    syncMultiSelectFromOwner();
    updateMultiSelectBar();
    resized();
}

bool CatalogView::prepareIncomingTiles (double deadlineMs)
{
    // The screen stays where it is.
    const auto shown = shownRange();
    auto done = true;

    forEachIncomingSection ([&] (Content::Section& section, juce::Rectangle<int> bounds)
                            { done = section.prepareIncomingIn (bounds, shown - bounds.getY(), deadlineMs) && done; });

    return done;
}

void CatalogView::forEachIncomingSection (const std::function<void (Content::Section&, juce::Rectangle<int>)>& function)
{
    // As resized places the sections, with what they will show.
    const auto column = sectionColumn();
    auto y = column.margin;

    for (auto* section : content->getSections())
    {
        const auto count = section->getNumIncomingTiles();

        // The "No Products" section shows only when no other does, and has no tiles.
        if (section == content->getNoProductsSection() || ! (section->isTakingEntries() ? count > 0 : section->isVisible()))
            continue;

        const juce::Rectangle<int> bounds (column.margin, y, column.width, CatalogLayout::sectionHeight (section->getLayout(), column.width, count));

        if (section->isTakingEntries())
            function (*section, bounds);

        y = bounds.getBottom() + sectionGap;
    }
}

CatalogView::SectionColumn CatalogView::sectionColumn() const
{
    const auto contentWidth = std::max (viewport.getWidth() - viewport.getScrollBarThickness(), 1);
    const auto margin = std::min (kestro::gui::nearest (0.025 * contentWidth), 10);
    return { contentWidth, margin, std::max (contentWidth - 2 * margin, 1) };
}

bool CatalogView::hasWaitingTiles() const
{
    for (auto* section : content->getSections())
        if (section->hasWaitingTiles())
            return true;

    return false;
}

juce::Range<int> CatalogView::shownRange() const
{
    // From the content's place rather than the viewport's view area, which follows a scroll
    // only after the content has heard of its move.
    return { -content->getY(), -content->getY() + viewport.getMaximumVisibleHeight() };
}

void CatalogView::prepareTilesInView()
{
    if (content == nullptr)
        return;

    const auto shown = shownRange();

    for (auto* section : content->getSections())
        if (section->isVisible())
            section->prepareTilesIn (shown - section->getY());

    // The frame that shows the move makes its way without the decodes: a worker the scheduler
    // puts on the window's thread's processor while it paints may keep it for a tick and more.
    // Their pictures land once the view rests that long; the fallback shows meanwhile.
    imageLibrary.holdDecodesFor (decodeHoldMs);

    // The rest, and the text of the tiles about to be scrolled into view, on a timer rather
    // than by messages posted one after the other, which the loop would handle back to back
    // without a look at the window's input.
    textPrepared = false;
    movedSincePaint = true;
    movedAtMs = juce::Time::getMillisecondCounterHiRes();

    if (! slices.isRunning())
        slices.start (1);
}

void CatalogView::prepareShownText()
{
    // In the move's own turn: the window paints at its next frame tick, which may come before
    // the timer's first slice, and a jump past the tiles prepared ahead would have that paint
    // shape every title it shows. Nothing to do when the tiles coming in were prepared ahead.
    if (content != nullptr)
        prepareTextAround (juce::Time::getMillisecondCounterHiRes() + textSliceMs, true);
}

bool CatalogView::prepareTextAround (double deadlineMs, bool shownOnly)
{
    drewAheadInSlice = false;
    const auto shown = shownRange();
    const auto screen = shown.getLength();
    const juce::Range<int> around (shown.getStart() - screen, shown.getEnd() + screen);

    // Those prepared stay so a screen further on: a scroll back and forth again would otherwise
    // let the next screen's drawings go and leave them to be made again in the frame that shows it.
    const juce::Range<int> kept (around.getStart() - screen, around.getEnd() + screen);
    auto done = true;

    for (auto* section : content->getSections())
        if (section->isVisible())
            done = section->prepareTextIn (around - section->getY(), shown - section->getY(), kept - section->getY(), deadlineMs, shownOnly) && done;

    return done;
}

void CatalogView::timerCallback()
{
    // A call that comes well after the last one ended had the loop busy meanwhile, and shares
    // that turn (see the drawings ahead below).
    const auto cameLate = callGap.isOpen();
    const juce::ScopeGuard noteCallEnd { [this]
                                         { callGap.sliceEnded(); } };

    if (! sliceGap.isOpen())
        return;

    // The loop calls in one turn whatever is due when it looks, a paint among it: a slice of
    // entries or tiles there would lengthen that turn by as much again. The text slices are
    // short, and the scroll waits on them, unless a paint took a good part of the frame (a jump
    // to a screen never drawn ahead): what falls due by then, and the repaints it asks for,
    // would make the frame longer.
    const auto tilesWait = hasWaitingTiles(); // the entries being taken among them
    if ((tilesWait && ! paintGap.isOpen()) || ! longPaintGap.isOpen())
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto takingEntries = content->isTakingEntries();

    // The window paints where the view moved to (or what it showed) first: a slice of tiles just
    // before that paint would share its turn. Not for long: a view the window does not paint
    // (hidden, minimised) gets on.
    if (tilesWait && ! takingEntries && movedSincePaint && now - movedAtMs < paintWaitMs)
        return;

    // The drawings a screen away wait for a call that comes on time: a late one comes with what
    // kept the loop busy (a long paint, the messages queued meanwhile such as the pointer's move
    // over the moved content), so a slice there would lengthen a frame already long. So does one
    // right after a paint, which the loop calls in the paint's turn when this timer was due as
    // it looked. Not for long: a loop kept that busy still gets them.
    const auto drawingAhead = ! takingEntries && ! tilesWait && ! movedSincePaint && ! textPrepared;

    if (drawingAhead && (cameLate || ! paintGap.isOpen()) && now - lastDrawingSliceMs < paintWaitMs)
        return;

    const juce::ScopeGuard noteEnd { [this]
                                     { sliceGap.sliceEnded(); } };

    // The entries first: the tiles are made for what they show.
    if (takingEntries)
    {
        continueTakingEntries (now + sliceMs);
        return;
    }

    if (tilesWait)
    {
        for (auto* section : content->getSections())
            if (! section->makeTilesUntil (now + sliceMs))
                break;

        return;
    }

    // Until the window has painted the content where it moved to, only the text that paint
    // shows: the tiles a screen away wait, so that their slice does not fall in its turn (the
    // window's next paint may fall due with this call).
    if (movedSincePaint)
        prepareTextAround (now + textSliceMs, true);
    else if (! textPrepared)
    {
        textPrepared = prepareTextAround (now + textSliceMs, false);
        lastDrawingSliceMs = now;
    }

    if (textPrepared)
        slices.stop();
}

void CatalogView::makeRemainingTiles()
{
    if (content->isTakingEntries())
        continueTakingEntries (std::numeric_limits<double>::infinity());

    slices.stop();

    for (auto* section : content->getSections())
        section->makeTilesUntil (std::numeric_limits<double>::infinity());

    if (! textPrepared)
        slices.start (1);
}

void CatalogView::refreshEntry (const CatalogEntry& entry)
{
    // A progress tick: only this product's tiles and its place in the draft change, and the
    // tiles' places only when its title did.
    for (auto* section : content->getSections())
        if (section->refreshEntry (entry.shareState()) && section->isVisible())
            draft.updateEntry (entry.getState());

    if (content->isTakingEntries())
        content->refreshGatheredDraft (entry.getState());

    updateMultiSelectBar();
}

void CatalogView::setViewMode (ProductTile::ViewMode mode)
{
    if (mode == viewMode)
        return;

    viewMode = mode;

    // Hidden sections too, so a section that shows up later is already in the right mode.
    for (auto* section : content->getSections())
    {
        section->applyViewMode (mode);
        section->resized();
    }

    resized();
}

void CatalogView::setBatchRunning (bool running)
{
    if (running == draft.batchRunning)
        return;

    draft.setBatchRunning (running);

    if (running)
    {
        if (draft.selecting)
            draft.setSelecting (false);

        syncMultiSelectFromOwner();
        updateMultiSelectBar();
    }

    updateMultiSelectBar();
}

void CatalogView::toggleMultiSelectMode()
{
    setSelectMode (! draft.selecting);
}

void CatalogView::setSelectMode (bool shouldSelect)
{
    draft.setSelecting (shouldSelect);
    syncMultiSelectFromOwner();
    updateMultiSelectBar();
}

void CatalogView::updateMultiSelectBar()
{
    if (multiSelectBar == nullptr)
        return;

    multiSelectBar->setState (draft.getSummary());
}

void CatalogView::syncMultiSelect (ProductTile& tile)
{
    const auto selecting = draft.selecting;
    tile.setMultiSelect (selecting, selecting && ! ProductTileState::isBusyStatus (tile.getState().status));
    tile.setSelected (draft.isSelected (tile.getProduct().id));
}

void CatalogView::syncMultiSelectFromOwner()
{
    content->syncMultiSelectFromOwner (*this);
}

void CatalogView::paint (juce::Graphics& g)
{
    paintStartMs = juce::Time::getMillisecondCounterHiRes();
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void CatalogView::paintOverChildren (juce::Graphics&)
{
    movedSincePaint = false;
    paintGap.sliceEnded();

    if (juce::Time::getMillisecondCounterHiRes() - paintStartMs >= longPaintMs)
        longPaintGap.sliceEnded();

    // The tiles are drawn by now: the moment the program's start is timed to.
    if (! drawnOnce && ! content->getSections().isEmpty())
    {
        drawnOnce = true;
        appTrace ("catalog drawn");
    }
}

void CatalogView::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto barH = std::min (h, 59);
    multiSelectBar->setBounds (0, 0, w, barH);
    viewport.setBounds (0, barH, w, h - barH);

    if (content == nullptr)
        return;

    const auto column = sectionColumn();
    auto y = column.margin;

    for (auto* section : content->getSections())
    {
        if (! section->isVisible())
            continue;

        const auto height = CatalogLayout::sectionHeight (section->getLayout(), column.width, section->getNumVisibleTiles());
        section->setBounds (column.margin, y, column.width, height);
        y += height + sectionGap;
    }

    content->setSize (column.contentWidth, std::max (y - column.margin, 0));
    prepareTilesInView();
}
