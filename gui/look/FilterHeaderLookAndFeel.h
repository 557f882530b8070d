#pragma once

#include "gui/look/LookAndFeel_Dark.h"

namespace kestro::gui
{
/** The filter bar's tabs: plain right-aligned text, white when selected or under the mouse, with a
    2-pixel underline exactly as wide as the text of the selected tab. */
class FilterHeaderLookAndFeel : public LookAndFeel_Dark
{
public:
    FilterHeaderLookAndFeel() = default;

    void drawTextButton (juce::Graphics&, kestro::gui::TextButton&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterHeaderLookAndFeel)
};
} // namespace kestro::gui
