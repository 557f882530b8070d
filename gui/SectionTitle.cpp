/*
 * Draws a title whose font is as tall as the component, or smaller where the text would be too
 * wide. The font is worked out in resized() and kept for paint(), so whatever changes the fit must
 * go through resized().
 */
#include "gui/SectionTitle.h"

#include "gui/ColourIds.h"
#include "gui/Fonts.h"
#include "gui/Label.h"

SectionTitle::SectionTitle (const juce::String& initialText) : text (initialText), font (kestro::gui::getDisplayFont())
{
}

void SectionTitle::setText (const juce::String& newText)
{
    text = newText;
    // A new text has another width, so the font is fitted again even though the bounds are
    // unchanged.
    resized();
    repaint();
}

void SectionTitle::setJustification (int newJustification)
{
    justification = newJustification;
    repaint();
}

juce::Font SectionTitle::fitFont (juce::Font fontToFit, const juce::String& textToFit, int width, int height)
{
    if (width == 0)
        return fontToFit;

    fontToFit.setHeight ((float) height);
    return Label::fitFont (fontToFit, textToFit, width, height);
}

void SectionTitle::resized()
{
    font = fitFont (kestro::gui::getDisplayFont(), text, getWidth(), getHeight());
}

void SectionTitle::paint (juce::Graphics& g)
{
    g.setColour (getLookAndFeel().findColour (kestro_sectionTitle_textColourId));
    g.setFont (font);
    g.drawText (text, getLocalBounds(), juce::Justification (justification), true);
}
