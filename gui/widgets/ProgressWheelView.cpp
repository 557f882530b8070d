#include "gui/widgets/ProgressWheelView.h"

namespace kestro::gui
{
ProgressWheelView::ProgressWheelView()
{
    message.setJustification (juce::Justification::centred);
    message.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (wheel);
    addAndMakeVisible (message);
}

void ProgressWheelView::setMessage (const juce::String& text)
{
    message.setText (text);
    message.repaint();
}

void ProgressWheelView::resized()
{
    // A 40-pixel wheel in the middle, the 280 x 32 message 8 pixels below it.
    const auto a = (getWidth() - 80) / 2;
    const auto b = (getHeight() - 80) / 2;
    message.setBounds (a - 100, b + 48, 280, 32);
    wheel.setBounds (a + 20, b, 40, 40);
}
} // namespace kestro::gui
