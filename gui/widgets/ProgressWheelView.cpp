/*
 * Stacks a progress wheel and a message line and lays them out as one centred group.
 */
#include "gui/widgets/ProgressWheelView.h"

namespace kestro::gui
{
namespace
{
    struct WheelViewSizes
    {
        static constexpr int wheelSize = 40, gap = 8, messageWidth = 280, messageHeight = 32;
    };
} // namespace

ProgressWheelView::ProgressWheelView()
{
    message.setJustification (juce::Justification::centred);
    // At 1 the text is not squeezed sideways to fit; the label's default of 0 would let JUCE use
    // its own minimum scale.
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
    // The wheel and the message below it, centred together; a narrow view clips the message.
    auto group = getLocalBounds().withSizeKeepingCentre (getWidth(), WheelViewSizes::wheelSize + WheelViewSizes::gap + WheelViewSizes::messageHeight);
    // Each cut from the top shrinks the group, so the order matters. In a view 200 high the group
    // starts at 60, the wheel ends at 100 and the message runs from 108 to 140.
    wheel.setBounds (group.removeFromTop (WheelViewSizes::wheelSize).withSizeKeepingCentre (WheelViewSizes::wheelSize, WheelViewSizes::wheelSize));
    group.removeFromTop (WheelViewSizes::gap);
    message.setBounds (group.withSizeKeepingCentre (WheelViewSizes::messageWidth, WheelViewSizes::messageHeight));
}
} // namespace kestro::gui
