#include "gui/dialogs/AlertModal.h"

namespace kestro::gui
{
AlertModal::AlertModal (const juce::String& text) : ModalComponent ("Error")
{
    message.setText (text);
    setAlwaysOnTop (true);
    addContentComponent (message);
}

juce::Colour AlertModal::barColourFor (int k)
{
    switch (k)
    {
        case 1: return juce::Colour (0xffff6e38);
        case 2: return juce::Colour (0xffffb047);
        case 3: return juce::Colour (0xff54d9ab);
        default: return juce::Colour (0xffb50500);
    }
}

void AlertModal::layoutContent (juce::Rectangle<int> area)
{
    // Measured at the width it gets, so no wrapped line is lost.
    const int textHeight = message.getTextHeight (area.getWidth() - 20);
    message.setBounds (area.getX() + 10, area.getY() + (area.getHeight() - textHeight) / 2, area.getWidth() - 20, textHeight);
}

void AlertModal::paintOverChildren (juce::Graphics& g)
{
    const auto content = getContentArea().getBounds();
    g.setColour (barColourFor (kind));
    g.fillRect (content.getX() + 10, content.getY() + 10, juce::jmin (2, juce::jmax (content.getWidth() - 20, 0)), juce::jmax (content.getHeight() - 20, 0));
}
} // namespace kestro::gui
