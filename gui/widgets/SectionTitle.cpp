/*
 * Draws a heading in a fitted font kept as a member. The fitting happens in resized and not in
 * paint, so a change of text or size has to pass through resized before it is drawn.
 */
#include "gui/widgets/SectionTitle.h"

#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"
#include "gui/widgets/ShrinkToFitLabel.h"

namespace kestro::gui
{
SectionTitle::SectionTitle (const juce::String& initialText) : text (initialText), font (getDisplayFont())
{
}

void SectionTitle::setText (const juce::String& newText)
{
    text = newText;
    // The fit depends on the text as well as the size.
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

    // ShrinkToFitLabel returns a font that fits unchanged, so without this a short text would keep
    // the font's old height.
    fontToFit.setHeight ((float) height);
    return ShrinkToFitLabel::fitFont (fontToFit, textToFit, width, height);
}

void SectionTitle::resized()
{
    font = fitFont (getDisplayFont(), text, getWidth(), getHeight());
}

void SectionTitle::paint (juce::Graphics& g)
{
    g.setColour (getLookAndFeel().findColour (kestro_sectionTitle_textColourId));
    g.setFont (font);
    g.drawText (text, getLocalBounds(), juce::Justification (justification), true);
}
} // namespace kestro::gui
