#pragma once

#include "account/ProductModel.h"
#include "app/catalog/ProductAction.h"
#include "app/catalog/ProductTileState.h"
#include "gui/widgets/MoreButton.h"
#include "gui/widgets/TextButton.h"
#include "gui/widgets/TextboxComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

class ImageLibrary;
class TileImageCache;
class TileImagePool;

namespace kestro::gui
{
class ProgressWheel;
}

/** One product of the catalog as a card (grid) or a row (list): picture, title, status line, the
    main button its status allows and a menu of what its flags allow. It reports every action
    through onAction and decides nothing itself. */
class ProductTile : public juce::Component
{
public:
    enum ViewMode
    {
        grid = 0,
        list = 1
    };

    /** The product picture, scaled to cover the component. It keeps no pixels of its own: each
        paint takes the library's copy at the size it covers on the screen, so a tile out of
        view holds nothing and a screen of scale 2 gets a sharp picture. Until that copy is
        decoded it draws the fallback and is repainted when the copy is in. */
    class RemoteImageComponent : public juce::Component
    {
    public:
        explicit RemoteImageComponent (ImageLibrary&);

        /** Shows the library's picture for the address. */
        void setUrl (const juce::String& newUrl);

        const juce::String& getUrl() const noexcept { return url; }

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        juce::Point<int> pixelSize (float scale) const;

        ImageLibrary& library;
        juce::String url;
        float paintedScale = 0.0f; // of the screen it was last painted on

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteImageComponent)
    };

    /** The main button's action for the current status, or the menu item chosen. */
    std::function<void (ProductTile&, ProductAction)> onAction;
    std::function<void (ProductTile&)> onSelectionToggled;

    explicit ProductTile (ImageLibrary&);
    ~ProductTile() override;

    void setState (const ProductTileState&);
    void setViewMode (ViewMode);
    void setMultiSelect (bool multiSelect, bool selectable);
    void setSelected (bool);

    /** Lays the children out on the next paint instead of on each resize, so tiles that are
        never on the screen are never laid out (the catalog's many tiles). */
    void setLayoutDeferred (bool);
    /** Lays the children out now if a layout waits: before the tile is painted, so that the
        paint neither places children nor asks for a second paint. */
    void layOutIfPending();
    bool isLayoutPending() const noexcept { return layoutPending; }

    /** Lays the tile out and shapes its texts now, ahead of its paint: a tile about to be
        scrolled into view, so that the frame that shows it only draws. The title's glyphs are
        kept until releaseText(), which the view calls once the tile is far from the screen. */
    void prepareText();
    void releaseText();
    bool hasPreparedText() const noexcept { return shapedTitle != nullptr; }

    /** Draws the tile now into an image from the pool, ahead of the paint that shows it, which
        then only copies it; kept, and drawn again where a child changes, until releaseDrawing(). */
    void drawAhead (TileImagePool&);
    bool isDrawnAhead() const;
    void releaseDrawing();

    const kestro::licensing::ProductModel& getProduct() const noexcept { return state.product; }
    const ProductTileState& getState() const noexcept { return state; }
    bool isSelected() const noexcept { return selectButton.getToggleState(); }
    ViewMode getViewMode() const noexcept { return viewMode; }

    /** The menu the more button would show for the current state. */
    juce::PopupMenu buildMenu() const;

    // Children, for the view's tests and screenshots: laid out first when a layout waits.
    kestro::gui::TextButton& getMainButton() { return laidOut().mainButton; }
    kestro::gui::MoreButton& getMoreButton() { return laidOut().moreButton; }
    juce::ToggleButton& getSelectButton() { return laidOut().selectButton; }
    kestro::gui::TextboxComponent& getMessage() { return laidOut().message; }
    RemoteImageComponent& getImageComponent() { return laidOut().image; }
    juce::Component* getWheel();
    juce::Rectangle<int> getTitleArea() { return laidOut().titleArea; }
    juce::Rectangle<int> getInfoArea() { return laidOut().infoArea; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void lookAndFeelChanged() override;

private:
    /** What the main button does for a status; nothing for the statuses whose button does nothing. */
    static std::optional<ProductAction> mainActionFor (const ProductTileState&);
    void mainButtonClicked();
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void showMenu();
    void layOut();
    ProductTile& laidOut();
    void layOutGrid();
    void layOutList();
    void placeWheel();
    void updateChildrenVisibility();
    juce::Font titleFont() const;

    ImageLibrary& imageLibrary;
    ProductTileState state; // with its product: one copy per tile, the catalog has thousands
    RemoteImageComponent image;
    juce::Rectangle<int> infoArea;
    juce::Rectangle<int> titleArea;
    kestro::gui::TextboxComponent message;
    kestro::gui::TextButton mainButton { "Download", nullptr };
    kestro::gui::MoreButton moreButton;
    juce::ToggleButton selectButton;
    std::unique_ptr<kestro::gui::ProgressWheel> wheel;
    // The title's glyphs in titleArea, held only near the screen (about 6 KB each).
    std::unique_ptr<juce::GlyphArrangement> shapedTitle;
    TileImageCache* drawing = nullptr; // the component's cached image, owned by it
    bool hasState = false;
    bool multiSelect = false;
    bool layoutDeferred = false;
    bool layoutPending = false;
    bool selectionVisible = false;
    ViewMode viewMode = grid;

    // A press on the main button within the double-click time of a press it took, or of the
    // moment it changed what it does, belongs to the click before: the second click of a
    // double-click on "Install" must not cancel the install the first one started. Presses in
    // the mouse events' milliseconds, the change and a press's arrival in a steady clock's.
    juce::int64 actionChangedAt = std::numeric_limits<juce::int64>::min() / 2;
    juce::int64 takenPressAt = std::numeric_limits<juce::int64>::min() / 2;
    juce::int64 pressAt = 0;
    bool pressIgnored = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductTile)
};
