#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

namespace kestro::gui
{
/** The row of choice buttons at the foot of a dialog: buttons of one size side by side, centred
    in the strip and aligned to its top. */
struct DialogButtonStrip
{
    static constexpr int height = 72;
    static constexpr int buttonWidth = 132, buttonHeight = 36, gap = 20;

    /** Cuts the strip off the bottom of the area and places the buttons in it, left to right. */
    static void layOut (juce::Rectangle<int>& area, std::initializer_list<juce::Component*> buttons);
};

/** The caption-and-formats frame the settings and advanced-install dialogs share: a column inside
    side margins and a top margin, the button strip at its foot, and rows of a caption on the left
    beside a right-aligned field. */
struct FormatsDialogLayout
{
    static constexpr float captionFontHeight = 25.0f;

    explicit FormatsDialogLayout (juce::Rectangle<int> area);

    struct Row
    {
        juce::Rectangle<int> caption, field;
    };

    /** Cuts a row of this height off the top of the column; the caption takes up to its own height. */
    Row removeRowFromTop (int rowHeight);

    juce::Rectangle<int> column; // what is left between the rows cut so far and the button strip
    juce::Rectangle<int> buttonStrip;
    Row formats; // the first row: its caption and the formats box
};
} // namespace kestro::gui
