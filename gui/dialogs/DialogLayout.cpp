#include "gui/dialogs/DialogLayout.h"

namespace kestro::gui
{
FormatsDialogLayout::FormatsDialogLayout (juce::Rectangle<int> area)
{
    width = juce::jmax (area.getWidth() - 42, 0);
    x = area.getX() + 21;
    height = juce::jmax (area.getHeight(), 0);

    const int topMargin = juce::jmin (30, height);
    top = area.getY() + topMargin;
    height -= topMargin;

    stripHeight = juce::jmin (72, height);
    stripTop = top + height - stripHeight;
    height -= stripHeight;

    captionWidth = juce::jmin (190, width);
    fieldWidth = juce::jmin (276, width - captionWidth);
    fieldX = x + width - fieldWidth;

    heightBeforeFormats = height;
    caption = { x, top, captionWidth, juce::jmin (36, height) };
    formats = { fieldX, top, fieldWidth, juce::jmin (162, height) };
    height -= formats.getHeight();
}
} // namespace kestro::gui
