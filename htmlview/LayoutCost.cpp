/*
 * Estimates how many more layouts a document needs than one per element. extraLayouts walks the
 * element tree, multiplying the factors of nested tables and shrink-to-fit boxes, and adds the
 * unfilled grid cells of each table it visits. The result is a weight to compare with a limit, not
 * an exact count.
 */
#include "htmlview/LayoutCost.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace juce_litehtml
{
namespace
{
    // Display is tested before float and position, so a floated table counts with tableFactor
    // alone and the two factors are not multiplied.
    double factorOf (const litehtml::element& element)
    {
        switch (element.get_display())
        {
            case litehtml::display_table:
            case litehtml::display_inline_table:
            case litehtml::display_table_cell:
            case litehtml::display_table_caption:
                return LayoutCost::tableFactor;
            case litehtml::display_inline_block:
                return LayoutCost::shrinkToFitFactor;
            default:
                break;
        }

        const auto position = element.get_element_position();
        if (element.get_float() != litehtml::float_none || position == litehtml::element_position_absolute
            || position == litehtml::element_position_fixed)
            return LayoutCost::shrinkToFitFactor;
        return 1.0;
    }

    int spanOf (const litehtml::element& cell, const char* name)
    {
        // A missing, zero, negative or non-numeric span counts as 1.
        return juce::jmax (1, std::atoi (cell.get_attr (name, "1")));
    }

    bool isRowGroup (litehtml::style_display display)
    {
        return display == litehtml::display_table_row_group || display == litehtml::display_table_header_group
               || display == litehtml::display_table_footer_group;
    }

    /** The cells of a table's grid that no cell of its own fills: the grid has a cell for every
        row and column, and a span makes columns for every row. */
    double emptyGridCells (const litehtml::element& table)
    {
        // Kept as doubles because spans come from the page and their products could overflow an
        // int. Three rows of one cell, the first with colspan 5, give 3 * 5 - 3 = 12 empty cells.
        double rows = 0, cells = 0, widest = 0;
        // Cells spanning down: the rows below them still to cover, and their columns.
        std::vector<std::pair<int, int>> spanningDown;

        const auto addRow = [&] (const litehtml::element& row)
        {
            double width = 0;
            // Cells from rows above take up columns here too. A cell with rowspan 2 and colspan 3
            // is stored as (1, 3): it adds 3 to the next row's width and is then dropped.
            for (auto& [rowsLeft, columns] : spanningDown)
            {
                width += columns;
                --rowsLeft;
            }
            spanningDown.erase (std::remove_if (spanningDown.begin(), spanningDown.end(), [] (const auto& s)
                                                { return s.first <= 0; }),
                                spanningDown.end());

            for (size_t i = 0, n = row.get_children_count(); i < n; ++i)
            {
                const auto cell = row.get_child ((int) i);
                if (cell == nullptr || cell->get_display() != litehtml::display_table_cell)
                    continue;
                const auto columns = spanOf (*cell, "colspan");
                width += columns;
                // A spanning cell counts once however many places it covers, so the rest of its
                // area counts as empty.
                cells += 1;
                if (const auto down = spanOf (*cell, "rowspan"); down > 1)
                    spanningDown.emplace_back (down - 1, columns);
            }
            widest = juce::jmax (widest, width);
            rows += 1;
        };

        for (size_t i = 0, n = table.get_children_count(); i < n; ++i)
        {
            const auto child = table.get_child ((int) i);
            if (child == nullptr)
                continue;
            // Takes rows directly in the table or in one of its row groups. A nested table is not
            // looked into here, as extraLayouts visits it on its own.
            if (child->get_display() == litehtml::display_table_row)
                addRow (*child);
            else if (isRowGroup (child->get_display()))
                for (size_t j = 0, m = child->get_children_count(); j < m; ++j)
                    if (const auto row = child->get_child ((int) j); row != nullptr && row->get_display() == litehtml::display_table_row)
                        addRow (*row);
        }
        return juce::jmax (0.0, rows * widest - cells);
    }
} // namespace

double LayoutCost::extraLayouts (const litehtml::element::ptr& root, double limit)
{
    double extra = 0;
    // A loop, not recursion: the tree may be hundreds of levels deep.
    std::vector<std::pair<const litehtml::element*, double>> pending;
    if (root != nullptr)
        pending.emplace_back (root.get(), 1.0);

    // Stops once the limit is passed, so a result above the limit says only that it was exceeded,
    // not by how much.
    while (! pending.empty() && extra <= limit)
    {
        const auto [element, outer] = pending.back();
        pending.pop_back();

        // Skips the whole subtree, as its children are not queued.
        if (element->get_display() == litehtml::display_none)
            continue;

        // Factors multiply down the tree: a table inside a table is laid out tableFactor squared
        // times. One layout is the normal cost, so it is taken off.
        const auto layouts = outer * factorOf (*element);
        extra += layouts - 1.0;

        const auto display = element->get_display();
        // The empty cells are gone through in each layout of the table, hence the multiplication.
        if (display == litehtml::display_table || display == litehtml::display_inline_table)
            extra += layouts * emptyGridCells (*element);

        // Children inherit this element's layout count. The list holds raw pointers, so the tree
        // must stay unchanged during the walk.
        for (size_t i = 0, n = element->get_children_count(); i < n; ++i)
            if (const auto child = element->get_child ((int) i))
                pending.emplace_back (child.get(), layouts);
    }
    return extra;
}
} // namespace juce_litehtml
