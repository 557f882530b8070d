#pragma once

#include "gui/widgets/ProgressBarVisibility.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A spinning wheel on the window's background colour; its value stays indeterminate (-1). */
class ProgressWheel : public juce::Component
{
public:
    ProgressWheel();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    double value = -1.0; // read by the bar, so declared before it
    juce::ProgressBar bar { value };
    ProgressBarVisibility barVisibility { *this, bar }; // still while not shown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressWheel)
};
} // namespace kestro::gui
