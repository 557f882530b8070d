/*
 * Paints one line of text whose font follows the component's height. The setters only store a
 * value and ask for a repaint; paint works out the font afresh from the current height.
 */
#include "gui/widgets/HeightScaledLabel.h"

#include "gui/look/Fonts.h"

namespace kestro::gui
{
void HeightScaledLabel::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void HeightScaledLabel::setJustification (int newJustification)
{
    justification = newJustification;
    repaint();
}

void HeightScaledLabel::setMinimumHorizontalScale (float newScale)
{
    minimumHorizontalScale = newScale;
    repaint();
}

void HeightScaledLabel::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    // A label 50 high gets a 40-high font.
    g.setFont (getSansFont().withHeight ((float) nearest (0.8 * getHeight())));
    g.drawFittedText (text, 0, 0, getWidth(), getHeight(), juce::Justification (justification), 1, minimumHorizontalScale);
}
} // namespace kestro::gui
