#include "app/catalog/CatalogView.h"

#include "app/AppTrace.h"
#include "gui/look/Fonts.h"

#include <algorithm>
#include <unordered_set>

//==============================================================================
CatalogView::Content::Section::Section (CatalogView& owner, const juce::String& titleToShow) : view (owner), titleText (titleToShow), title (titleToShow)
{
    addAndMakeVisible (title);
}

const LayoutParams& CatalogView::Content::Section::getLayout() const noexcept
{
    return view.viewMode == ProductTile::list ? listLayout : gridLayout;
}

void CatalogView::Content::Section::setEntries (const Entries& entries)
{
    std::unordered_set<int> ids;
    ids.reserve ((size_t) entries.size());

    for (const auto* entry : entries)
    {
        const auto id = entry->getProduct().id;
        ids.insert (id);
        auto& tile = tiles[id];

        if (tile == nullptr)
        {
            tile = std::make_unique<ProductTile> (view.imageLibrary);
            tile->setLayoutDeferred (true);
            tile->setState (entry->state);
            tile->setViewMode (view.viewMode);
            initialiseTileCallbacks (*tile);
            addAndMakeVisible (*tile);
            orderStale = true;
        }
        else
        {
            if (tile->isVisible() && tile->getProduct().title != entry->state.product.title)
                orderStale = true;

            // An unchanged state is skipped by the tile itself.
            tile->setState (entry->state);

            if (! tile->isVisible())
            {
                tile->setVisible (true);
                orderStale = true;
            }
        }
    }

    // Filtered out: hidden with its last state, shown again as the same tile when it comes back.
    for (auto& [id, tile] : tiles)
    {
        if (tile->isVisible() && ids.count (id) == 0)
        {
            tile->setVisible (false);
            orderStale = true;
        }
    }

    resized();
}

void CatalogView::Content::Section::tileRetitled()
{
    orderStale = true;
    resized();
}

void CatalogView::Content::Section::applyViewMode (ProductTile::ViewMode mode)
{
    for (auto& [id, tile] : tiles)
        tile->setViewMode (mode);
}

int CatalogView::Content::Section::getNumVisibleTiles() const
{
    int count = 0;

    for (const auto& [id, tile] : tiles)
        if (tile->isVisible())
            ++count;

    return count;
}

const juce::Array<ProductTile*>& CatalogView::Content::Section::getVisibleTilesInOrder() const
{
    if (! orderStale)
        return order;

    orderStale = false;
    order.clearQuick();

    for (const auto& [id, tile] : tiles)
        if (tile->isVisible())
            order.add (tile.get());

    std::stable_sort (order.begin(), order.end(), [] (const ProductTile* a, const ProductTile* b)
                      {
        const auto byTitle = a->getProduct().title.compareIgnoreCase (b->getProduct().title);
        return byTitle != 0 ? byTitle < 0 : a->getProduct().id < b->getProduct().id; });

    return order;
}

void CatalogView::Content::Section::resized()
{
    const auto w = getWidth();
    const auto& layout = getLayout();
    const auto titleH = std::min (getHeight(), layout.titleHeight);
    title.setBounds (10, 0, std::max (w - 10, 0), titleH);

    const auto rest = getHeight() - titleH;
    const auto top = titleH + std::min (rest, layout.titleGap);
    const auto& visible = getVisibleTilesInOrder();

    // Unchanged bounds leave a tile alone (no resized), so a refresh costs little per tile.
    for (int i = 0; i < visible.size(); ++i)
        visible.getUnchecked (i)->setBounds (CatalogLayout::tileBounds (layout, w, top, i));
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

void CatalogView::Content::updateSection (Section*& slot, const juce::String& titleText, const Entries& entries, bool placedFirst)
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

    slot->setEntries (entries);
    slot->setVisible (slot->getNumVisibleTiles() > 0);
}

void CatalogView::Content::setSections (const Entries& instrumentEntries, const Entries& soundEntries)
{
    updateSection (instrumentsSection, "Instruments", instrumentEntries, true);
    updateSection (soundsSection, "Sounds", soundEntries, false);
    updateSection (noProductsSection, "No Products", {}, false);
    noProductsSection->setVisible (instrumentsSection->getNumVisibleTiles() == 0 && soundsSection->getNumVisibleTiles() == 0);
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
        if (! draft.installMembers.isEmpty() && onInstallSelected)
            onInstallSelected (draft.installMembers);
    };
    multiSelectBar->onUninstallSelected = [this]
    {
        if (! draft.uninstallMembers.isEmpty() && onUninstallSelected)
            onUninstallSelected (draft.uninstallMembers);
    };

    updateMultiSelectBar();

    viewport.setViewedComponent (content.get(), false);
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (*multiSelectBar);
    addAndMakeVisible (viewport);
}

CatalogView::~CatalogView()
{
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

    setShownEntries (pointers (instrumentEntries), pointers (soundEntries));
}

void CatalogView::setShownEntries (const Entries& instrumentEntries, const Entries& soundEntries)
{
    content->setSections (instrumentEntries, soundEntries);
    refreshDraftFromVisibleTiles();
    syncMultiSelectFromOwner();
    updateMultiSelectBar();
    resized();
}

void CatalogView::refreshEntry (const CatalogEntry& entry)
{
    // A progress tick: only this product's tiles and its place in the draft change, and the
    // tiles' places only when its title did.
    for (auto* section : content->getSections())
    {
        const auto& tiles = section->getTiles();
        const auto it = tiles.find (entry.getProduct().id);

        if (it == tiles.end())
            continue;

        auto& tile = *it->second;
        const auto retitled = tile.getProduct().title != entry.state.product.title;
        tile.setState (entry.state);

        if (! section->isVisible())
            continue;

        if (tile.isVisible())
            draft.updateEntry (entry.state);

        syncMultiSelect (tile);

        if (retitled && tile.isVisible())
            section->tileRetitled();
    }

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

void CatalogView::refreshDraftFromVisibleTiles()
{
    juce::Array<SelectionDraft::Entry> entries;

    content->forEachTile ([&entries] (ProductTile& tile)
                          {
        if (tile.isVisible())
            entries.add (SelectionDraft::Entry::of (tile.getState())); });

    draft.takeEntries (std::move (entries));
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
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void CatalogView::paintOverChildren (juce::Graphics&)
{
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

    const auto d = std::max (viewport.getWidth() - viewport.getScrollBarThickness(), 1);
    const auto e = std::min (kestro::gui::nearest (0.025 * d), 10);
    const auto f = std::max (d - 2 * e, 1);
    auto y = e;

    for (auto* section : content->getSections())
    {
        if (! section->isVisible())
            continue;

        const auto height = CatalogLayout::sectionHeight (section->getLayout(), f, section->getNumVisibleTiles());
        section->setBounds (e, y, f, height);
        y += height + 20;
    }

    content->setSize (d, std::max (y - e, 0));
}
