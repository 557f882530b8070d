#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** How a catalog section lays its tiles out: the grid of cards or the list of rows. */
struct LayoutParams
{
    int gap = 15;
    int minTileWidth = 250;
    float aspectRatio = 1.25f;
    int titleHeight = 50;
    int titleGap = 12;
    int bottomPadding = 6;
    int rowHeight = 0;
    juce::FlexBox::Direction direction = juce::FlexBox::Direction::row;
    juce::FlexBox::Wrap wrap = juce::FlexBox::Wrap::wrap;
    juce::FlexBox::AlignContent alignContent = juce::FlexBox::AlignContent::flexStart;
    juce::FlexBox::JustifyContent justifyContent = juce::FlexBox::JustifyContent::flexStart;
    juce::FlexBox::AlignItems alignItems = juce::FlexBox::AlignItems::flexStart;

    static LayoutParams grid();
    static LayoutParams list();

    /** Rows of fixed height, one tile per row. */
    bool isList() const noexcept { return direction == juce::FlexBox::Direction::column && rowHeight > 0; }
};

/** The tile arithmetic of a section, done directly: a flex box of n tiles costs n² memory per
    pass, and this gives the same positions (the truncation of its half-gap offsets included). */
namespace CatalogLayout
{
/** Columns of the grid for a section width (1 in list mode). */
int columns (const LayoutParams&, int width);

/** Width and height of every tile of a section. */
juce::Point<int> tileSize (const LayoutParams&, int width);

/** Where the index-th visible tile (in display order) goes when tiles start at y = top. */
juce::Rectangle<int> tileBounds (const LayoutParams&, int width, int top, int index);

/** The indices (in display order) of the tiles whose rows reach into [ys) when tiles start at
    y = top; empty when none do. */
juce::Range<int> indicesIn (const LayoutParams&, int width, int top, int numTiles, juce::Range<int> ys);

/** Height of the tiles' block for n visible tiles, tall enough for the last row's bottom. */
int bodyHeight (const LayoutParams&, int width, int numTiles);

/** A whole section: title, gap, body and bottom padding. */
int sectionHeight (const LayoutParams&, int width, int numTiles);
} // namespace CatalogLayout
