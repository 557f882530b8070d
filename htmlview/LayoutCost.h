#pragma once

#include <litehtml/litehtml.h>

namespace juce_litehtml
{
/** What laying a document out costs beyond one pass over its boxes, estimated on the element
    tree litehtml built, after styles.

    litehtml lays a table's cells out several times to find the columns' widths, and with them
    everything inside the cells; a shrink-to-fit box (an inline block, a float, an absolutely
    placed box) inside them is laid out again once its width is known. Each such box multiplies
    the layouts of everything inside it, so nested ones cost exponentially: sixteen one-cell
    tables, one inside the other, take seconds. Boxes that are not shown cost nothing. A table's
    grid has a cell for every row and column, filled or not, and each layout of the table goes
    over all of them: its empty cells count as boxes of the table.
*/
class LayoutCost
{
public:
    /** Per table, inline table, cell or caption. Measured: about 2.5 for each level of nested
        one-cell tables (a table and its cell), a little more with a float inside each cell. */
    static constexpr double tableFactor = 1.7;
    /** Per inline block, float or absolutely placed box. */
    static constexpr double shrinkToFitFactor = 1.5;

    /** The layouts of every box beyond its first, each box counted as often as the boxes around
        it make it be laid out; the walk stops once the sum is past limit. */
    static double extraLayouts (const litehtml::element::ptr& root, double limit);
};
} // namespace juce_litehtml
