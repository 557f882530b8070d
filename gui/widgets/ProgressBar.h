#pragma once

#include "gui/widgets/ProgressBarVisibility.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A linear bar showing its own value (0 to 1) with the percentage written on it. */
class ProgressBar : public juce::Component
{
public:
    ProgressBar();

    void setValue (double newValue) { value = newValue; }
    double getValue() const noexcept { return value; }

    void resized() override;

private:
    double value = 0.0; // read by the bar, so declared before it
    juce::ProgressBar bar { value };
    ProgressBarVisibility barVisibility { *this, bar }; // still while not shown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBar)
};
} // namespace kestro::gui
