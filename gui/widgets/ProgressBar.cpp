#include "gui/widgets/ProgressBar.h"

namespace kestro::gui
{
ProgressBar::ProgressBar()
{
    bar.setStyle (juce::ProgressBar::Style::linear);
    bar.setPercentageDisplay (true);
    addAndMakeVisible (bar);
}

void ProgressBar::resized()
{
    bar.setBounds (getLocalBounds());
}
} // namespace kestro::gui
