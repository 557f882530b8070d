#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestro::gui
{
/** The caption-and-formats frame the settings and advanced-install dialogs share: side margins of
    21, a 30-px top margin, a bottom strip of up to 72 px, a caption column of up to 190 and a
    right-aligned field column of up to 276. */
struct FormatsDialogLayout
{
    explicit FormatsDialogLayout (juce::Rectangle<int> area);

    int x, width, height, top;       // inner column and what is left of the height
    int stripTop, stripHeight;        // the bottom strip
    int captionWidth, fieldWidth, fieldX;
    juce::Rectangle<int> caption, formats;
    int heightBeforeFormats;          // height left after the top margin and strip, before the formats
};
} // namespace kestro::gui
