#pragma once

#include "app/catalog/Batch.h"
#include "app/catalog/CatalogEntry.h"
#include "app/catalog/CatalogLayout.h"
#include "app/catalog/CatalogWorker.h"
#include "app/catalog/MultiSelectBar.h"
#include "app/catalog/ProductTile.h"
#include "app/catalog/SelectionDraft.h"
#include "app/catalog/SliceGap.h"
#include "app/catalog/TileImagePool.h"
#include "gui/look/LookAndFeel_Light.h"
#include "gui/widgets/SectionTitle.h"
#include "platform/LoopTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class ImageLibrary;

/** The catalog screen: the multi-select bar and, below it, scrolling sections ("Instruments",
    "Sounds", "No Products") of product tiles in a grid or a list. Forwards every tile action to
    its callbacks (it never calls a controller) and keeps the selection draft in step with the
    visible tiles. Tiles are created once per product and hidden, never deleted, when filtered out.
    A long catalog does not hold the window while the view takes its entries or makes its tiles:
    the entries are taken in slices of a few milliseconds on turns of the message loop (the
    sections show what they showed until the last slice), then the tiles of the screen come first
    and the rest in such slices; a product whose tile is still to come already counts in the
    layout and the selection draft. */
class CatalogView : public juce::Component
{
public:
    using Product = kestro::licensing::ProductModel;

    /** A tile's action, with the tile's product. */
    std::function<void (const Product&, ProductAction)> onProductAction;
    std::function<void (juce::Array<Batch::Member>)> onInstallSelected;
    std::function<void (juce::Array<Batch::Member>)> onUninstallSelected;

    explicit CatalogView (ImageLibrary&);
    ~CatalogView() override;

    using Entries = juce::Array<const CatalogEntry*>;

    /** The entries the sections show, in any order; the entries are only read during the call
        (their states are shared). What a slice does not take is taken on later turns. */
    void setShownEntries (const Entries& instrumentEntries, const Entries& soundEntries);
    /** The entries the sections show, taken at once. */
    void setEntries (const juce::Array<CatalogEntry>& instrumentEntries, const juce::Array<CatalogEntry>& soundEntries);
    /** One product's new state: its tiles and its place in the selection draft; nothing is
        laid out again unless its title changed. */
    void refreshEntry (const CatalogEntry&);
    void setViewMode (ProductTile::ViewMode);
    void setBatchRunning (bool);

    /** Takes the entries still waiting for their slice and makes every tile still waiting now. */
    void makeRemainingTiles();
    /** Whether entries or tiles wait for a slice. */
    bool hasWaitingTiles() const;

    void toggleMultiSelectMode();
    void setSelectMode (bool);
    void updateMultiSelectBar();

    ProductTile::ViewMode getViewMode() const noexcept { return viewMode; }
    const SelectionDraft& getDraft() const noexcept { return draft; }
    MultiSelectBar& getMultiSelectBar() noexcept { return *multiSelectBar; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    class Content;
    Content& getContent() noexcept { return *content; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    class Content : public juce::Component
    {
    public:
        class Section : public juce::Component
        {
        public:
            Section (CatalogView&, const juce::String& title);
            ~Section() override;

            /** Takes the entries at once. */
            void setEntries (const Entries& entries);
            /** Starts taking the entries the section is to show; until finishEntries, it shows
                what it showed. */
            void beginEntries (const Entries& entries);
            /** Takes entries until the time (ms counter) is reached, at least a few a call; true
                once all are taken. */
            bool takeEntriesUntil (double deadlineMs);
            /** Adds the selection draft's entries of the products taken, in the entries' order,
                until the time (ms counter) is reached, at least a few a call; true once all are
                given. Call once every entry is taken. */
            bool giveDraftEntriesUntil (SelectionDraft::Staged& draftEntries, double deadlineMs);
            /** Shows the entries taken; what the intake leaves is freed on the catalog's worker. */
            void finishEntries();
            bool isTakingEntries() const noexcept { return intake != nullptr; }

            /** A shown product's new state, whether its tile is made or still waiting; false
                when the section does not show it. */
            bool refreshEntry (const std::shared_ptr<const ProductTileState>&);
            /** A shown product's title changed: the tiles are placed by title again. */
            void tileRetitled();
            void applyViewMode (ProductTile::ViewMode);
            /** The products the section shows, their tiles made or not. */
            int getNumVisibleTiles() const noexcept { return (int) order.size(); }

            const LayoutParams& getLayout() const noexcept;
            const juce::String& getTitleText() const noexcept { return titleText; }
            kestro::gui::SectionTitle& getTitle() noexcept { return title; }
            const std::map<int, std::unique_ptr<ProductTile>>& getTiles() const noexcept { return tiles; }

            /** The visible tiles made so far in display order: by title ignoring case, then by id. */
            juce::Array<ProductTile*> getVisibleTilesInOrder() const;

            /** Makes the waiting tiles whose rows reach into ys (section coordinates) and lays
                out the tiles there whose layout waits. */
            void prepareTilesIn (juce::Range<int> ys);
            /** While taking entries, once they are sorted: makes the tiles not made yet whose
                rows will reach into ys (section coordinates) once the section shows what it
                took within the bounds given, lays them out and prepares their text, hidden until
                finishEntries shows them; at least one a call, until the time (ms counter) is
                reached. True when none is left. */
            bool prepareIncomingIn (juce::Rectangle<int> boundsToShowIn, juce::Range<int> ys, double deadlineMs);
            /** How many products the section shows, or will show once it has taken its entries. */
            int getNumIncomingTiles() const noexcept;
            /** Prepares the text of the made tiles whose rows reach into ys (section
                coordinates), those in shown first, until the time (ms counter) is reached, and
                lets the tiles outside kept drop theirs; true when every one there is prepared.
                With shownOnly, only those in shown are prepared (and counted). */
            bool prepareTextIn (juce::Range<int> ys, juce::Range<int> shown, juce::Range<int> kept, double deadlineMs, bool shownOnly = false);
            /** Makes waiting tiles in display order until the time (ms counter) is reached;
                true when none wait any more. */
            bool makeTilesUntil (double deadlineMs);
            bool hasWaitingTiles() const noexcept { return ! waiting.empty() || intake != nullptr; }

            void resized() override;

        private:
            void initialiseTileCallbacks (ProductTile&);
            const juce::String& titleOf (int id) const;
            void sortOrder();
            static void sortByTitle (std::vector<std::pair<juce::String, int>>& keyed);
            void refreshIntake (const std::shared_ptr<const ProductTileState>&);
            int tilesTop() const;
            static int tilesTopIn (const LayoutParams&, int height);
            /** A tile for the state, placed, its layout waiting; not a child yet. */
            std::unique_ptr<ProductTile> createTile (const ProductTileState&, juce::Rectangle<int> bounds);
            void makeTile (int index);

            LayoutParams gridLayout = LayoutParams::grid();
            LayoutParams listLayout = LayoutParams::list();
            CatalogView& view;
            juce::String titleText;
            kestro::gui::SectionTitle title;
            std::map<int, std::unique_ptr<ProductTile>> tiles;

            // Shown products whose tile is not made yet, with the state it will start from (the
            // lists' own, shared).
            std::unordered_map<int, std::shared_ptr<const ProductTileState>> waiting;

            // The shown products' ids in display order, sorted again only when one was shown,
            // hidden or retitled, not on every refresh; tiles before nextToMake are all made.
            std::vector<int> order;
            size_t nextToMake = 0;

            // The tiles holding prepared text: a few screens' worth around the view.
            std::vector<ProductTile*> textHeld;

            // The entries being taken, a slice at a time.
            struct Intake;
            std::unique_ptr<Intake> intake;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Section)
        };

        explicit Content (CatalogView&);
        ~Content() override;

        /** Starts the sections taking the entries; see Section::beginEntries. */
        void beginSections (const Entries& instrumentEntries, const Entries& soundEntries);
        /** True once every section has taken its entries. */
        bool takeSectionsUntil (double deadlineMs);
        /** Gathers the selection draft's entries of what the sections took, in the sections'
            order, and counts their offers, until the time (ms counter) is reached; true once
            all are. */
        bool gatherDraftUntil (double deadlineMs);
        /** Shows what the sections took; the selection draft's entries of the visible ones. */
        SelectionDraft::Staged finishSections();
        /** A product's new state, in the draft's entries gathered so far. */
        void refreshGatheredDraft (const ProductTileState& state) { gatheredDraft.update (state); }
        bool isTakingEntries() const;
        void forEachTile (const std::function<void (ProductTile&)>&);
        void syncMultiSelectFromOwner (CatalogView&);

        /** Scrolled: the tiles coming into view are made and laid out at once. */
        void moved() override;

        const juce::OwnedArray<Section>& getSections() const noexcept { return sections; }
        Section* getInstrumentsSection() const noexcept { return instrumentsSection; }
        Section* getSoundsSection() const noexcept { return soundsSection; }
        Section* getNoProductsSection() const noexcept { return noProductsSection; }

    private:
        Section& sectionIn (Section*& slot, const juce::String& title, bool placedFirst);

        CatalogView& view;
        juce::OwnedArray<Section> sections;
        Section* instrumentsSection = nullptr;
        Section* soundsSection = nullptr;
        Section* noProductsSection = nullptr;

        // The draft's entries of the entries being taken, and the section gathered next.
        SelectionDraft::Staged gatheredDraft;
        int gatheringSection = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

private:
    void continueTakingEntries (double deadlineMs);
    /** The tiles the screen will show once the entries taken are shown, made and prepared
        ahead; see Section::prepareIncomingIn. */
    bool prepareIncomingTiles (double deadlineMs);
    /** Where the sections go across the content: its width, their margin and width. */
    struct SectionColumn
    {
        int contentWidth, margin, width;
    };
    SectionColumn sectionColumn() const;
    static constexpr int sectionGap = 20;
    /** Each section taking entries that will show tiles, with the bounds it will have then. */
    void forEachIncomingSection (const std::function<void (Content::Section&, juce::Rectangle<int>)>&);
    /** The content's rows on the screen. */
    juce::Range<int> shownRange() const;
    void prepareTilesInView();
    /** Prepares the text of the tiles on the screen for a text slice at most. */
    void prepareShownText();
    /** Prepares the text of the tiles on the screen and a screen above and below it (with
        shownOnly, of those on the screen alone), until the time (ms counter) is reached, and
        lets those over two screens away drop theirs; true when all are. */
    bool prepareTextAround (double deadlineMs, bool shownOnly);
    /** Draws the tile ahead unless a drawing taking as long as the last one would end after the
        time (ms counter), and this slice has drawn one already; true when it was drawn. */
    bool drawAheadWithin (ProductTile&, double deadlineMs);
    /** A slice of the work left (entries, tiles, their text), every millisecond while some is. */
    void timerCallback();
    void syncMultiSelectFromOwner();
    void syncMultiSelect (ProductTile&);

    // A quarter of a frame: a paint, and the pictures that land with it, can share its turn.
    static constexpr double sliceMs = 4.0;
    // A shaped text takes a fraction of a millisecond: short slices, so that one falling in the
    // turn of a paint still leaves that frame in time.
    static constexpr double textSliceMs = 2.0;

    // The slices' timer: one of the loop's own, as it runs every millisecond while they last.
    kestro::platform::LoopTimer slices { [this]
                                         { timerCallback(); } };

    // What a showing of the entries leaves behind is freed there.
    juce::SharedResourcePointer<CatalogWorker> worker;
    kestro::gui::LookAndFeel_Light lookAndFeel;
    ImageLibrary& imageLibrary;
    // Before the content: its tiles give their images back to it. What it lets go is freed on
    // the worker.
    TileImagePool tileImages { 8 * 1024 * 1024, [this] (juce::Image image)
                               { worker->release (std::move (image)); } };
    juce::Viewport viewport;
    std::unique_ptr<Content> content;
    std::unique_ptr<MultiSelectBar> multiSelectBar;
    SelectionDraft draft;
    ProductTile::ViewMode viewMode = ProductTile::grid;
    bool drawnOnce = false;
    bool textPrepared = false;
    bool drewAheadInSlice = false;
    double lastDrawAheadMs = 0.0; // how long the last tile drawn ahead took
    double lastDrawingSliceMs = 0.0; // when the last slice drawing tiles ahead began
    /** The content moved (or the view was laid out) and the window has not painted it since:
        that paint waits for no text but the screen's own, and the tiles still to make wait for
        it, for paintWaitMs from movedAtMs at most. */
    bool movedSincePaint = false;
    double movedAtMs = 0.0;
    static constexpr double paintWaitMs = 40.0; // two frames and more
    static constexpr int decodeHoldMs = 25; // until the next frame is due, and its paint
    static constexpr double gapMs = 5.0;
    SliceGap sliceGap { gapMs };
    SliceGap paintGap { gapMs }; // since the view's last paint ended
    SliceGap longPaintGap { gapMs }; // since a paint that took longPaintMs or more ended
    // The timer runs every millisecond: a call this much later than the last one's end waited
    // for other work on the loop.
    static constexpr double lateCallMs = 3.0;
    SliceGap callGap { lateCallMs }; // since the timer's last call ended
    static constexpr double longPaintMs = 4.0; // a quarter of a frame
    double paintStartMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CatalogView)
};
