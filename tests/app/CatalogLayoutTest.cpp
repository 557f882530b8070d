/*
 * Checks the catalog's tile arithmetic in two ways: against a real JUCE flex box for one to nine
 * tiles, and against numbers worked out by hand. The layout functions get parameters, a width and
 * an index or count, so no view is needed here. The last test ties tileBounds to sectionHeight,
 * which have to agree or the bottom row would stick out of its section.
 */
#include "app/catalog/CatalogLayout.h"

#include <gtest/gtest.h>

namespace
{
// The layout a flex box with the section's parameters gives, for comparison on small counts.
std::vector<juce::Rectangle<int>> flexBoxLayout (const LayoutParams& p, int width, int top, int count)
{
    // The size comes from CatalogLayout itself, so the comparison is about positions;
    // SizesOfTheExamples checks the sizes.
    const auto size = CatalogLayout::tileSize (p, width);
    juce::OwnedArray<juce::Component> tiles;
    juce::FlexBox box (p.direction, p.wrap, p.alignContent, p.alignItems, p.justifyContent);
    const auto half = (float) p.gap / 2.0f;

    // Half a gap left, right and below but none above: neighbours in a row stand a whole gap
    // apart, rows only half a gap.
    for (int i = 0; i < count; ++i)
        box.items.add (juce::FlexItem (*tiles.add (new juce::Component())).withWidth ((float) size.x).withHeight ((float) size.y).withMargin ({ 0.0f, half, half, half }));

    // Tall enough that nothing is squeezed: the section's own height is checked separately.
    box.performLayout (juce::Rectangle<int> (0, top, width, 100000));

    std::vector<juce::Rectangle<int>> bounds;
    for (auto* tile : tiles)
        bounds.push_back (tile->getBounds());
    return bounds;
}

TEST (CatalogLayout, EqualsTheFlexBoxLayoutForSmallCounts)
{
    // In the grid 530 is exactly two columns of 265 and 265 exactly one, while 264 and 100 are too
    // narrow for a column and still get one. 955 leaves a fraction: (955 - 45) / 3 = 303.33.
    for (const auto& params : { LayoutParams::grid(), LayoutParams::list() })
        for (const int width : { 1000, 955, 800, 530, 265, 264, 100 })
            for (int count = 1; count <= 9; ++count)
            {
                SCOPED_TRACE (juce::String (params.isList() ? "list" : "grid") + " width " + juce::String (width) + " count " + juce::String (count));
                const auto expected = flexBoxLayout (params, width, 62, count);

                for (int i = 0; i < count; ++i)
                    EXPECT_EQ (CatalogLayout::tileBounds (params, width, 62, i), expected[(size_t) i]) << "tile " << i;
            }
}

TEST (CatalogLayout, SizesOfTheExamples)
{
    struct Case
    {
        bool list;
        int width;
        int columns, tileW, tileH;
    };

    const Case cases[] = {
        { false, 1000, 3, 318, 254 }, // 1000 / 265 columns, (1000 - 45) / 3 wide, 318 / 1.25 = 254.4 high
        { false, 265, 1, 250, 200 },
        { false, 200, 1, 185, 148 },
        { true, 1000, 1, 990, 110 },
    };

    for (const auto& c : cases)
    {
        const auto params = c.list ? LayoutParams::list() : LayoutParams::grid();
        EXPECT_EQ (CatalogLayout::columns (params, c.width), c.columns) << c.width;
        EXPECT_EQ (CatalogLayout::tileSize (params, c.width), juce::Point<int> (c.tileW, c.tileH)) << c.width;
    }

    // Rows and list entries: half a gap below each, truncated (7.5 px in the grid).
    EXPECT_EQ (CatalogLayout::tileBounds (LayoutParams::grid(), 1000, 62, 4), juce::Rectangle<int> (340, 62 + 261, 318, 254));
    EXPECT_EQ (CatalogLayout::tileBounds (LayoutParams::list(), 1000, 62, 2), juce::Rectangle<int> (5, 62 + 230, 990, 110));

    EXPECT_EQ (CatalogLayout::sectionHeight (LayoutParams::grid(), 1000, 0), 68);
    EXPECT_EQ (CatalogLayout::sectionHeight (LayoutParams::list(), 1000, 3), 3 * 110 + 2 * 5 + 68);
}

TEST (CatalogLayout, EveryTileLiesInsideItsSection)
{
    // 100 tiles at 1000: 34 rows. With 7 px row gaps the last rows would be cut off.
    for (const auto& params : { LayoutParams::grid(), LayoutParams::list() })
        for (const int count : { 1, 13, 14, 100, 1000 })
        {
            const auto height = CatalogLayout::sectionHeight (params, 1000, count);
            // The last tile has the lowest bottom edge, so it stands for the rest. For 100 in the
            // grid it starts at 62 + 33 * 261.5, truncated to 8691, and ends at 8945.
            const auto last = CatalogLayout::tileBounds (params, 1000, params.titleHeight + params.titleGap, count - 1);
            EXPECT_LE (last.getBottom(), height) << count;
            EXPECT_GE (last.getY(), 0);
        }
}
} // namespace
