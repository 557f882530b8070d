#include "htmlview/LayoutCost.h"

#include <utility>
#include <vector>

namespace juce_litehtml
{
namespace
{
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
} // namespace

double LayoutCost::extraLayouts (const litehtml::element::ptr& root, double limit)
{
    double extra = 0;
    // A loop, not recursion: the tree may be hundreds of levels deep.
    std::vector<std::pair<const litehtml::element*, double>> pending;
    if (root != nullptr)
        pending.emplace_back (root.get(), 1.0);

    while (! pending.empty() && extra <= limit)
    {
        const auto [element, outer] = pending.back();
        pending.pop_back();

        if (element->get_display() == litehtml::display_none)
            continue;

        const auto layouts = outer * factorOf (*element);
        extra += layouts - 1.0;

        for (size_t i = 0, n = element->get_children_count(); i < n; ++i)
            if (const auto child = element->get_child ((int) i))
                pending.emplace_back (child.get(), layouts);
    }
    return extra;
}
} // namespace juce_litehtml
