/*
 * Draws wrapped text from one stored layout that measuring and painting share. Setters mark it
 * invalid, and layOut rebuilds it then or when the width or colour differs, so getTextHeight
 * followed by a paint at the same width and colour lays out once.
 */
#include "gui/widgets/TextboxComponent.h"

#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"

#include <cmath>

namespace kestro::gui
{
void TextboxComponent::setText (const juce::String& newText)
{
    text = newText;
    layoutValid = false;
    repaint();
}

void TextboxComponent::setJustification (int newJustification)
{
    justification = newJustification;
    layoutValid = false;
    repaint();
}

void TextboxComponent::setFontHeight (float newHeight)
{
    // An unchanged height keeps the stored layout.
    if (newHeight == fontHeight)
        return;

    fontHeight = newHeight;
    layoutValid = false;
    repaint();
}

void TextboxComponent::layOut (int width, juce::Colour colour)
{
    if (layoutValid && width == layoutWidth && colour == layoutColour)
        return;

    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification (justification));
    attributed.append (text, kestro::gui::getSansFont().withHeight (fontHeight), colour);
    // The huge height leaves the width as the only practical limit.
    layout.createLayout (attributed, (float) width, 10000000.0f);

    layoutWidth = width;
    layoutColour = colour;
    layoutValid = true;
    ++layoutCount;
}

int TextboxComponent::getTextHeight (int width)
{
    // Measuring at another width replaces the stored layout, and the next paint builds it again.
    layOut (width, findColour (kestro_textboxComponent_textColourId));
    // Rounded up so that the last line is not cut: 30.2 becomes 31.
    return (int) std::ceil (layout.getHeight());
}

void TextboxComponent::paint (juce::Graphics& g)
{
    layOut (getWidth(), findColour (kestro_textboxComponent_textColourId));
    layout.draw (g, getLocalBounds().toFloat());
}
} // namespace kestro::gui
