/*
 * Fills its bounds with the look-and-feel's window background colour and lays a circular progress
 * bar over them as a child.
 */
#include "gui/widgets/ProgressWheel.h"

namespace kestro::gui
{
ProgressWheel::ProgressWheel()
{
    bar.setStyle (juce::ProgressBar::Style::circular);
    addChildComponent (bar); // shown while this is
}

void ProgressWheel::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ProgressWheel::resized()
{
    bar.setBounds (getLocalBounds());
}
} // namespace kestro::gui
