/*
 * Tests the filter bar alone, without a controller: clicks must come out through its callbacks,
 * while setting a model must change the buttons silently. The fixture writes the callbacks into
 * one list of calls and a list of opened addresses, and gives the view a fixed size that the
 * layout numbers depend on. Later tests check the row layout at two widths, the update badge, and
 * the underline of the selected tab in a rendered snapshot.
 */
#include "app/catalog/FiltersView.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

namespace
{
using Index = FiltersView::ButtonIndex;

class FiltersViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so the layout and pixel checks
        // aren't made without the fonts.
        ASSERT_TRUE (kestro::test::funnelFontsInstalled());
        // The filter callbacks write to one shared list, with a word for the group and the enum's
        // number, so a test can check the order between groups as well as the values.
        view.onCatalogFilterChanged = [this] (auto f)
        { calls.add ("catalog " + juce::String ((int) f)); };
        view.onStatusFilterChanged = [this] (auto f)
        { calls.add ("status " + juce::String ((int) f)); };
        view.onTypeFilterChanged = [this] (auto f)
        { calls.add ("type " + juce::String ((int) f)); };
        view.openUrl = [this] (const juce::String& url)
        { opened.add (url); };
        // The expected positions below hold for this size; with a width of 1000 the rows end at
        // 975.
        view.setBounds (0, 0, 1000, 128);
    }

    // Lists the indices of the buttons that are on. Catalog buttons are 1 and 2, status buttons 3
    // to 6 and type buttons 7 to 9, so a sound model gives one number from each range.
    juce::StringArray onButtons()
    {
        juce::StringArray on;
        for (int i = 0; i < FiltersView::numButtons; ++i)
            if (view.getButton ((Index) i).getToggleState())
                on.add (juce::String (i));
        return on;
    }

    void click (Index index)
    {
        // The click is posted and not run at once, so the loop turns before the caller looks at
        // the lists.
        view.getButton (index).triggerClick();
        kestro::test::pumpFor (20);
    }

    // An orange circle like the embedded notification icon.
    static constexpr const char* badgeSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50"><circle cx="25" cy="25" r="25" fill="#ffb047"/></svg>)";
    FiltersView view { badgeSvg };
    juce::StringArray calls, opened;
};

TEST_F (FiltersViewTest, ClicksReportTheirFilterOnce)
{
    view.setFilters ({});
    click (Index::installed);
    // Exactly one call is expected: switching "installed" on also switches "all" off in the same
    // group, and that second change must not be reported.
    EXPECT_EQ (calls.joinIntoString (","), "status 1");
    EXPECT_TRUE (view.getButton (Index::installed).getToggleState());
    EXPECT_FALSE (view.getButton (Index::statusAll).getToggleState()) << "radio group";

    calls.clear();
    click (Index::myCollection);
    click (Index::sounds);
    EXPECT_EQ (calls.joinIntoString (","), "catalog 1,type 2");

    calls.clear();
    // Clicked twice because a button that toggled could act on the first click only; both have to
    // open the address.
    click (Index::goToShop);
    click (Index::goToShop);
    EXPECT_TRUE (calls.isEmpty()) << "the shop changes no filter";
    ASSERT_EQ (opened.size(), 2);
    EXPECT_TRUE (opened[0].endsWith ("/products"));
    EXPECT_FALSE (view.getButton (Index::goToShop).getToggleState());
}

TEST_F (FiltersViewTest, SetFiltersShowsWithoutReporting)
{
    view.setFilters ({ ProductFiltersModel::CatalogFilter::myCollection, ProductFiltersModel::StatusFilter::updatable, ProductFiltersModel::TypeFilter::sounds });
    EXPECT_EQ (onButtons(), juce::StringArray ("2", "6", "9"));
    view.setFilters ({});
    EXPECT_EQ (onButtons(), juce::StringArray ("1", "3", "7"));
    // Gives a report that was posted instead of made directly the time to arrive before the list
    // is checked.
    kestro::test::pumpFor (20);
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (FiltersViewTest, RowsAreRightAlignedAndNarrowRowsLoseTheirLeftButtons)
{
    // r = 25, so every row ends at x = 975; rows at y0, y0 + 44, y0 + 72 with y0 = 10.
    EXPECT_EQ (view.getButton (Index::myCollection).getRight(), 975);
    EXPECT_EQ (view.getButton (Index::updatable).getRight(), 975);
    EXPECT_EQ (view.getButton (Index::sounds).getRight(), 975);
    // The buttons of a row touch: the right edge of one is the left edge of the next.
    EXPECT_EQ (view.getButton (Index::allProducts).getRight(), view.getButton (Index::myCollection).getX());
    EXPECT_EQ (view.getButton (Index::available).getRight(), view.getButton (Index::installed).getX());
    EXPECT_EQ (view.getButton (Index::goToShop).getY(), 10);
    EXPECT_EQ (view.getButton (Index::statusAll).getY(), 54);
    EXPECT_EQ (view.getButton (Index::typeAll).getY(), 82);

    // At this width a row no longer fits. The room is given out from the right, so the leftmost
    // status button shrinks to nothing while the rightmost keeps its width.
    view.setBounds (0, 0, 200, 128);
    EXPECT_EQ (view.getButton (Index::statusAll).getWidth(), 0);
    EXPECT_GE (view.getButton (Index::statusAll).getX(), 20) << "never left of the left margin";
    EXPECT_GT (view.getButton (Index::updatable).getWidth(), 0);
}

TEST_F (FiltersViewTest, BadgeShowsOnlyWhenAsked)
{
    auto* badge = view.getUpdateBadge();
    ASSERT_NE (badge, nullptr);
    EXPECT_FALSE (badge->isVisible());
    // Asked twice in a row, since repeating the same request must leave the badge showing.
    view.setUpdateBadgeVisible (true);
    view.setUpdateBadgeVisible (true);
    EXPECT_TRUE (badge->isVisible());

    // On the top-right corner of "Updatable", 12 px square.
    const auto corner = view.getButton (Index::updatable).getBounds().getTopRight();
    const auto area = badge->getBoundsInParent();
    // The drawing's bounds may be rounded by a pixel either way, so it is enough that one of the
    // two rectangles, grown by a pixel, contains the other.
    EXPECT_TRUE (area.expanded (1).contains (juce::Rectangle<int> (corner.x, corner.y, 12, 12)) || juce::Rectangle<int> (corner.x, corner.y, 12, 12).expanded (1).contains (area)) << area.toString();

    view.setUpdateBadgeVisible (false);
    EXPECT_FALSE (badge->isVisible());

    // Text that isn't a drawing gives a view without a badge. Asking to show it must then do
    // nothing, and the getter returns null.
    FiltersView noBadge ("not svg");
    noBadge.setUpdateBadgeVisible (true);
    EXPECT_EQ (noBadge.getUpdateBadge(), nullptr);
}

TEST_F (FiltersViewTest, SelectedTabIsUnderlined)
{
    view.setFilters ({});
    // The badge has the same orange as the underline, so it is hidden before the picture is taken.
    view.setUpdateBadgeVisible (false);
    const auto image = kestro::test::snapshot (view);
    const auto all = view.getButton (Index::allProducts).getBounds();
    const auto mine = view.getButton (Index::myCollection).getBounds();
    // Looks for the accent colour in the lowest two pixel rows of the tab, where the line is
    // drawn; the same strip of the unselected tab must not have it.
    EXPECT_TRUE (kestro::test::anyPixelNear (image, { all.getX(), all.getBottom() - 2, all.getWidth(), 2 }, juce::Colour (0xffffb047), 2));
    EXPECT_FALSE (kestro::test::anyPixelNear (image, { mine.getX(), mine.getBottom() - 2, mine.getWidth(), 2 }, juce::Colour (0xffffb047), 2));
}
} // namespace
