#include "app/catalog/CatalogLayout.h"

#include <cmath>

LayoutParams LayoutParams::grid()
{
    return {};
}

LayoutParams LayoutParams::list()
{
    LayoutParams p;
    p.gap = 10;
    p.rowHeight = 110;
    p.direction = juce::FlexBox::Direction::column;
    p.wrap = juce::FlexBox::Wrap::noWrap;
    return p;
}

namespace CatalogLayout
{
int columns (const LayoutParams& p, int width)
{
    return p.isList() ? 1 : std::max (width / (p.gap + p.minTileWidth), 1);
}

juce::Point<int> tileSize (const LayoutParams& p, int width)
{
    if (p.isList())
        return { std::max (width - p.gap, 0), p.rowHeight };

    const auto cols = columns (p, width);
    const auto tileW = (width - p.gap * cols) / cols;
    const auto tileH = std::max (juce::roundToInt ((float) tileW / std::max (p.aspectRatio, 0.01f)), 0);
    return { tileW, tileH };
}

juce::Rectangle<int> tileBounds (const LayoutParams& p, int width, int top, int index)
{
    const auto size = tileSize (p, width);
    const auto cols = columns (p, width);
    const auto half = p.gap / 2.0;
    const auto column = index % cols;
    const auto row = index / cols;

    // Each tile carries half a gap left, right and below, in floating point like the flex box,
    // whose integer bounds then truncate every edge.
    const auto x = p.isList() ? half : column * (size.x + 2.0 * half) + half;
    const auto y = top + row * (size.y + half);
    return juce::Rectangle<int>::leftTopRightBottom ((int) x, (int) y, (int) (x + size.x), (int) (y + size.y));
}

juce::Range<int> indicesIn (const LayoutParams& p, int width, int top, int numTiles, juce::Range<int> ys)
{
    const auto size = tileSize (p, width);
    const auto cols = columns (p, width);
    // Rows are a tile plus half a gap apart, as tileBounds places them.
    const auto pitch = size.y + p.gap / 2.0;

    if (numTiles <= 0 || pitch <= 0.0 || ys.getEnd() <= top)
        return {};

    const auto firstRow = std::max ((int) std::floor ((ys.getStart() - top) / pitch), 0);
    const auto lastRow = (int) std::floor ((ys.getEnd() - top) / pitch);
    const auto first = std::min ((juce::int64) firstRow * cols, (juce::int64) numTiles);
    const auto end = std::min (((juce::int64) lastRow + 1) * cols, (juce::int64) numTiles);
    return { (int) first, (int) std::max (first, end) };
}

int bodyHeight (const LayoutParams& p, int width, int numTiles)
{
    if (p.isList())
        return numTiles * p.rowHeight + (p.gap / 2) * std::max (numTiles - 1, 0);

    const auto cols = columns (p, width);
    const auto rows = (numTiles + cols - 1) / cols;
    const auto size = tileSize (p, width);
    // Rows are a tile plus half a gap apart (7.5 px): rounded up, the last row is never cut off.
    return size.y * rows + (int) std::ceil (p.gap / 2.0 * std::max (rows - 1, 0));
}

int sectionHeight (const LayoutParams& p, int width, int numTiles)
{
    return bodyHeight (p, width, numTiles) + p.bottomPadding + p.titleGap + p.titleHeight;
}
} // namespace CatalogLayout
