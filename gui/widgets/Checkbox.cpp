#include "gui/widgets/Checkbox.h"

#include "gui/look/Fonts.h"

namespace kestro::gui
{
Checkbox::Checkbox (const juce::String& text) : juce::ToggleButton (text) {}

void Checkbox::setTextJustification (int newJustification)
{
    textJustification = newJustification;
    repaint();
}

void Checkbox::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const int w = getWidth(), h = getHeight();
    g.setFont (getSansFont().withHeight ((float) juce::jlimit (0.1, 10000.0, (double) nearest (0.85 * h))));

    const bool enabled = isEnabled();
    g.setColour (findColour (enabled ? juce::ToggleButton::textColourId : juce::ToggleButton::tickDisabledColourId));

    if (textJustification == juce::Justification::centredLeft)
    {
        getLookAndFeel().drawTickBox (g, *this, 0.0f, 0.0f, (float) h, (float) h, getToggleState(), enabled, highlighted, down);
        g.setColour (findColour (enabled ? juce::ToggleButton::textColourId : juce::ToggleButton::tickDisabledColourId));
        g.drawFittedText (getButtonText(), h + 10, 0, juce::jmax (w - h - 10, 0), h, juce::Justification::centredLeft, 1);
    }
    else
    {
        g.drawFittedText (getButtonText(), 0, 0, juce::jmax (w - h - 15, 0), h, juce::Justification::centredRight, 1);
        getLookAndFeel().drawTickBox (g, *this, (float) (w - h - 4), 0.0f, (float) h, (float) h, getToggleState(), enabled, highlighted, down);
    }
}
} // namespace kestro::gui
