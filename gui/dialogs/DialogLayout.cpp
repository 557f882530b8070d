/*
 * Both layouts cut pieces off a rectangle in a fixed order, so each cut decides what is left for
 * the next.
 */
#include "gui/dialogs/DialogLayout.h"

namespace kestro::gui
{
namespace
{
    struct FormatsSizes
    {
        static constexpr int sideMargin = 21, topMargin = 30;
        static constexpr int captionWidth = 190, captionHeight = 36, fieldWidth = 276;
        static constexpr int formatsHeight = 162;
    };
} // namespace

void DialogButtonStrip::layOut (juce::Rectangle<int>& area, std::initializer_list<juce::Component*> buttons)
{
    const auto count = (int) buttons.size();
    auto row = area.removeFromBottom (height).removeFromTop (buttonHeight);
    // Two buttons need 2 * 132 + 20 = 284; jmax keeps the gap total from going negative when there
    // are no buttons.
    row = row.withSizeKeepingCentre (count * buttonWidth + juce::jmax (count - 1, 0) * gap, row.getHeight());

    for (auto* button : buttons)
    {
        button->setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (gap);
    }
}

FormatsDialogLayout::FormatsDialogLayout (juce::Rectangle<int> area)
    : column (area.reduced (FormatsSizes::sideMargin, 0).withTrimmedTop (FormatsSizes::topMargin))
{
    // The strip is cut before any row, so rows cannot take its space.
    buttonStrip = column.removeFromBottom (DialogButtonStrip::height);
    formats = removeRowFromTop (FormatsSizes::formatsHeight);
}

FormatsDialogLayout::Row FormatsDialogLayout::removeRowFromTop (int rowHeight)
{
    auto row = column.removeFromTop (rowHeight);
    Row cut;
    // The caption's column leaves the row at full height, then is trimmed: a 162 high row gives a
    // caption 36 high and a field 162 high.
    cut.caption = row.removeFromLeft (FormatsSizes::captionWidth).removeFromTop (FormatsSizes::captionHeight);
    cut.field = row.removeFromRight (FormatsSizes::fieldWidth);
    return cut;
}
} // namespace kestro::gui
