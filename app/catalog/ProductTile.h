#pragma once

#include "account/ProductModel.h"
#include "app/catalog/ProductTileState.h"
#include "gui/MoreButton.h"
#include "gui/TextButton.h"
#include "gui/licensing/TextboxComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ImageLibrary;

namespace kestro::gui
{
class ProgressWheel;
}

/** One product of the catalog as a card (grid) or a row (list): picture, title, status line, the
    main button its status allows and a menu of what its flags allow. It reports every action
    through its callbacks and decides nothing itself. */
class ProductTile : public juce::Component
{
public:
    enum ViewMode
    {
        grid = 0,
        list = 1
    };

    enum MenuAction
    {
        reinstall = 1,
        advancedInstall = 2,
        deleteDownload = 3,
        viewReleaseNotes = 4,
        uninstall = 5,
        download = 6,
        locateContent = 7,
        contentLocation = 8
    };

    /** The product picture, scaled to cover the component; the scaled copy is kept for its size. */
    class RemoteImageComponent : public juce::Component
    {
    public:
        explicit RemoteImageComponent (ImageLibrary&);

        /** Takes the library's picture for the address, unless it already shows that address's
            own picture: a fallback is asked for again, since a later load may have fetched it. */
        void setUrl (const juce::String& newUrl);

        const juce::String& getUrl() const noexcept { return url; }
        const juce::Image& getImage() const noexcept { return image; }

        void paint (juce::Graphics&) override;
        void resized() override {}

    private:
        ImageLibrary& library;
        juce::String url;
        juce::Image image;
        juce::Image scaled; // image cut and scaled to this component's size, made on first paint

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteImageComponent)
    };

    std::function<void (ProductTile&)> onDownload;
    std::function<void (ProductTile&)> onInstall;
    std::function<void (ProductTile&)> onOpenProductPage;
    std::function<void (ProductTile&)> onGetDemo;
    std::function<void (ProductTile&)> onResolveMissingContent;
    std::function<void (ProductTile&)> onDownloadAgain;
    std::function<void (ProductTile&)> onCancelQueued;
    std::function<void (ProductTile&)> onCancelInstall;
    std::function<void (ProductTile&)> onCancelDownload;
    std::function<void (ProductTile&, MenuAction)> onMenuAction;
    std::function<void (ProductTile&)> onSelectionToggled;

    explicit ProductTile (ImageLibrary&);
    ~ProductTile() override;

    void setState (const ProductTileState&);
    void setViewMode (ViewMode);
    void setMultiSelect (bool multiSelect, bool selectable);
    void setSelected (bool);

    const kestro::licensing::ProductModel& getProduct() const noexcept { return product; }
    const ProductTileState& getState() const noexcept { return state; }
    bool isSelected() const noexcept { return selectButton.getToggleState(); }
    ViewMode getViewMode() const noexcept { return viewMode; }

    /** The menu the more button would show for the current state. */
    juce::PopupMenu buildMenu() const;

    // Children, for the view's tests and screenshots.
    kestro::gui::TextButton& getMainButton() noexcept { return mainButton; }
    MoreButton& getMoreButton() noexcept { return moreButton; }
    juce::ToggleButton& getSelectButton() noexcept { return selectButton; }
    kestro::licensing::ui::TextboxComponent& getMessage() noexcept { return message; }
    RemoteImageComponent& getImageComponent() noexcept { return image; }
    juce::Component* getWheel() const noexcept;
    juce::Rectangle<int> getTitleArea() const noexcept { return titleArea; }
    juce::Rectangle<int> getInfoArea() const noexcept { return infoArea; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void mainButtonClicked();
    void showMenu();
    void layOutGrid();
    void layOutList();
    void placeWheel();

    ImageLibrary& imageLibrary;
    kestro::licensing::ProductModel product;
    ProductTileState state;
    RemoteImageComponent image;
    juce::Rectangle<int> infoArea;
    juce::Rectangle<int> titleArea;
    kestro::licensing::ui::TextboxComponent message;
    kestro::gui::TextButton mainButton { "Download", nullptr };
    MoreButton moreButton;
    juce::ToggleButton selectButton;
    std::unique_ptr<kestro::gui::ProgressWheel> wheel;
    bool multiSelect = false;
    bool selectionVisible = false;
    ViewMode viewMode = grid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductTile)
};
