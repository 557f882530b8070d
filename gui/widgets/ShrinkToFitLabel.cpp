/*
 * Draws text in the font it was given while that fits the width, and in a smaller one otherwise.
 * The fit is computed at each paint and not stored, so getFont returns the font as set.
 */
#include "gui/widgets/ShrinkToFitLabel.h"

#include "gui/look/FontFitting.h"
#include "gui/look/Fonts.h"

namespace kestro::gui
{
ShrinkToFitLabel::ShrinkToFitLabel (const juce::String& initialText) : text (initialText), font (getSansFont())
{
}

void ShrinkToFitLabel::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void ShrinkToFitLabel::setFont (const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

juce::Font ShrinkToFitLabel::fitFont (const juce::Font& font, const juce::String& text, int width, int height)
{
    if (width == 0)
        return font;

    // At 100 % the font keeps its own height; below that the size is taken from the height passed
    // in, so a height of 40 at 90 % gives 36.
    return shrinkToFit (
               text, 0,
               [&] (int percent) { return percent == 100 ? font : font.withHeight ((float) nearest (height * percent / 100.0)); },
               [width] (int textWidth) { return textWidth <= width; })
        .font;
}

void ShrinkToFitLabel::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (fitFont (font, text, getWidth(), getHeight()));
    g.drawFittedText (text, 0, 0, getWidth(), getHeight(), juce::Justification::centredLeft, 1);
}
} // namespace kestro::gui
