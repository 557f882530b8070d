#include "gui/widgets/ProgressBar.h"

namespace kestro::gui
{
ProgressBar::ProgressBar()
{
    bar.setStyle (juce::ProgressBar::Style::linear);
    bar.setPercentageDisplay (true);
    addChildComponent (bar); // shown while this is
}

void ProgressBar::resized()
{
    bar.setBounds (getLocalBounds());
}
} // namespace kestro::gui
