#pragma once

#include "app/catalog/ProductFiltersModel.h"
#include "gui/look/FilterHeaderLookAndFeel.h"
#include "gui/widgets/TextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/** The catalog's filter bar in the header: "Go to Shop" and three rows of radio tabs (catalog,
    status, type), with an update badge on "Updatable". It reports clicks; it changes no model. */
class FiltersView : public juce::Component
{
public:
    using Header_LookAndFeel = kestro::gui::FilterHeaderLookAndFeel;

    /** The badge is drawn from the given SVG text (the embedded notification icon); none when it
        does not parse. The owner passes it, so this view needs nothing of the resources. */
    explicit FiltersView (const char* badgeSvg);

    ~FiltersView() override;

    std::function<void (ProductFiltersModel::CatalogFilter)> onCatalogFilterChanged;
    std::function<void (ProductFiltersModel::StatusFilter)> onStatusFilterChanged;
    std::function<void (ProductFiltersModel::TypeFilter)> onTypeFilterChanged;

    /** Opens an address in the user's browser ("Go to Shop"); the owner supplies the launcher. */
    std::function<void (const juce::String& url)> openUrl;

    /** Shows the filters on the tabs without reporting a click. */
    void setFilters (const ProductFiltersModel&);

    void setUpdateBadgeVisible (bool shouldBeVisible);

    enum ButtonIndex
    {
        goToShop,
        allProducts,
        myCollection,
        statusAll,
        installed,
        available,
        updatable,
        typeAll,
        instruments,
        sounds,
        numButtons
    };

    kestro::gui::TextButton& getButton (ButtonIndex index) noexcept { return *buttons[(size_t) index]; }
    juce::Drawable* getUpdateBadge() const noexcept { return updateBadge.get(); }

    void resized() override;

private:
    void layOutRow (std::initializer_list<ButtonIndex> rightToLeft, int y, int left, int right);

    Header_LookAndFeel lookAndFeel;
    // Kit buttons, so the header look draws them as tabs (plain JUCE buttons would be painted
    // as white pills by the base look and never get the underline).
    std::array<std::unique_ptr<kestro::gui::TextButton>, numButtons> buttons;
    std::unique_ptr<juce::Drawable> updateBadge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiltersView)
};
