/*
 * Draws one line of text whose font height follows the component's height, so a resize rescales
 * it. Setters store their value and request a repaint.
 */
#include "gui/licensing/Label.h"

#include "gui/Fonts.h"

namespace kestro::licensing::ui
{
void Label::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void Label::setJustification (int newJustification)
{
    justification = newJustification;
    repaint();
}

void Label::setMinimumHorizontalScale (float newScale)
{
    minimumHorizontalScale = newScale;
    repaint();
}

void Label::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    // A label 20 pixels high gets a 16-pixel font.
    g.setFont (kestro::gui::getSansFont().withHeight ((float) kestro::gui::nearest (0.8 * getHeight())));
    g.drawFittedText (text, 0, 0, getWidth(), getHeight(), juce::Justification (justification), 1, minimumHorizontalScale);
}
} // namespace kestro::licensing::ui
