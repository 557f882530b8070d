/*
 * Builds ten buttons from one table, wires them to the owner's callbacks and lays them out from
 * the right edge in three rows. A click goes from a button to the callback of its group;
 * setFilters goes the other way and puts a model's choices on the tabs silently. The table, the
 * enum and the button array share one index, so their orders must agree. The badge may be missing,
 * and the code that uses it checks for that.
 */
#include "app/catalog/FiltersView.h"

#include "account/SiteAddress.h"
#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

FiltersView::FiltersView (const char* badgeSvg)
{
    struct Setup
    {
        const char* text;
        int radioGroup;
        bool accentUnderline;
    };

    // Indexed by ButtonIndex, so the entries must keep the enum's order: "Updatable" is entry 6
    // because updatable is 6. Buttons with the same group number exclude each other; 0 means no
    // group to JUCE.
    static constexpr Setup setups[numButtons] = {
        { "Go to Shop", 0, false },
        { "All Products", 1, true },
        { "My Collection", 1, true },
        { "All", 2, false },
        { "Installed", 2, false },
        { "Available", 2, false },
        { "Updatable", 2, false },
        { "All", 3, false },
        { "Instruments", 3, false },
        { "Sounds", 3, false },
    };

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto& button = buttons[i];
        button = std::make_unique<kestro::gui::TextButton> (setups[i].text, nullptr);
        button->setClickingTogglesState (true);
        button->setToggleable (true);
        button->setRadioGroupId (setups[i].radioGroup);
        button->setColour (kestro::gui::kestro_textButton_outlineColourId, setups[i].accentUnderline ? kestro::gui::Palette::accent : kestro::gui::Palette::transparent);
        addAndMakeVisible (*button);
    }

    // The loop made every button a toggle. This one only sends clicks, so it must not stay on
    // after one.
    getButton (goToShop).setToggleable (false);
    getButton (goToShop).setClickingTogglesState (false);

    getButton (goToShop).onClick = [this]
    {
        if (openUrl)
            openUrl (kestro::licensing::siteBaseUrl() + "/products");
    };

    using Catalog = ProductFiltersModel::CatalogFilter;
    using Status = ProductFiltersModel::StatusFilter;
    using Type = ProductFiltersModel::TypeFilter;

    // A radio button that the group turns off also sends a click: only the one turned on reports,
    // so one click reports one filter.
    const auto connect = [this] (ButtonIndex index, auto& callback, auto filter)
    {
        // The callback is held by reference and tested at the click, so the owner may set it after
        // construction; a copy taken here would stay empty.
        auto& button = getButton (index);
        button.onClick = [&button, &callback, filter]
        {
            if (button.getToggleState() && callback)
                callback (filter);
        };
    };

    connect (allProducts, onCatalogFilterChanged, Catalog::allProducts);
    connect (myCollection, onCatalogFilterChanged, Catalog::myCollection);
    connect (statusAll, onStatusFilterChanged, Status::all);
    connect (installed, onStatusFilterChanged, Status::installed);
    connect (available, onStatusFilterChanged, Status::available);
    connect (updatable, onStatusFilterChanged, Status::updatable);
    connect (typeAll, onTypeFilterChanged, Type::all);
    connect (instruments, onTypeFilterChanged, Type::instruments);
    connect (sounds, onTypeFilterChanged, Type::sounds);

    // Null text, text that isn't XML and XML that gives no drawing all leave updateBadge null, and
    // the view does without it.
    if (badgeSvg != nullptr)
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (badgeSvg)))
            updateBadge = juce::Drawable::createFromSVG (*xml);

    if (updateBadge != nullptr)
    {
        // Clicks on the badge reach the tab below it. It is added hidden, until
        // setUpdateBadgeVisible shows it.
        updateBadge->setInterceptsMouseClicks (false, false);
        addChildComponent (*updateBadge);
    }

    setLookAndFeel (&lookAndFeel);
}

FiltersView::~FiltersView()
{
    // The look is a member and is destroyed before the Component base, so it is detached first.
    setLookAndFeel (nullptr);
}

void FiltersView::setFilters (const ProductFiltersModel& filters)
{
    // Without a notification no click handler runs, so showing a model can't report a filter back
    // to the owner.
    const auto set = [this] (ButtonIndex index, bool on)
    { getButton (index).setToggleState (on, juce::dontSendNotification); };

    set (allProducts, filters.catalog == ProductFiltersModel::CatalogFilter::allProducts);
    set (myCollection, filters.catalog == ProductFiltersModel::CatalogFilter::myCollection);
    set (statusAll, filters.status == ProductFiltersModel::StatusFilter::all);
    set (installed, filters.status == ProductFiltersModel::StatusFilter::installed);
    set (available, filters.status == ProductFiltersModel::StatusFilter::available);
    set (updatable, filters.status == ProductFiltersModel::StatusFilter::updatable);
    set (typeAll, filters.type == ProductFiltersModel::TypeFilter::all);
    set (instruments, filters.type == ProductFiltersModel::TypeFilter::instruments);
    set (sounds, filters.type == ProductFiltersModel::TypeFilter::sounds);
}

void FiltersView::setUpdateBadgeVisible (bool shouldBeVisible)
{
    if (updateBadge != nullptr && updateBadge->isVisible() != shouldBeVisible)
        updateBadge->setVisible (shouldBeVisible);
}

void FiltersView::layOutRow (std::initializer_list<ButtonIndex> rightToLeft, int y, int left, int right)
{
    auto x = right;

    for (const auto index : rightToLeft)
    {
        auto& button = getButton (index);
        // A button gets its text's width or what is left of the row, if that is less. With 60
        // pixels left, one that wants 100 gets 60, and those after it get 0. Left must not exceed
        // right, or widths would turn negative.
        const auto width = std::min (getLookAndFeel().getTextButtonWidthToFitText (button, 36), x - left);
        x -= width;
        button.setBounds (x, y, width, 36);
    }
}

void FiltersView::resized()
{
    // The right margin is 2.5% of the width: at 400 it is 10, so rows run from 20 to 390. The left
    // edge gives way in a view too narrow for it, which keeps left at or below avail.
    const auto r = kestro::gui::nearest (getWidth() * 0.025);
    const auto avail = std::max (getWidth() - r, 0);
    const auto left = std::min (avail, 20);
    // The rows start at 0, 44 and 72 and are 36 high, so together they take 108: a height of 120
    // puts them at 6, 50 and 78.
    const auto y0 = (getHeight() - 108) / 2;

    layOutRow ({ myCollection, allProducts, goToShop }, y0, left, avail);
    // Listed from the right, so "Available" stands left of "Installed", unlike in the enum.
    layOutRow ({ updatable, installed, available, statusAll }, y0 + 44, left, avail);

    if (updateBadge != nullptr)
    {
        // Read after the status row is laid out, since the badge hangs on the new top right corner
        // of "Updatable".
        const auto corner = getButton (updatable).getBounds().getTopRight().toFloat();
        updateBadge->setTransformToFit ({ corner.x, corner.y, 12.0f, 12.0f }, juce::RectanglePlacement (juce::RectanglePlacement::centred));
        updateBadge->toFront (false);
    }

    layOutRow ({ sounds, instruments, typeAll }, y0 + 72, left, avail);
}
