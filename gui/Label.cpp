/*
 * Draws one line of text, left-aligned and vertically centred, in a font fitted to the current
 * bounds at each paint. The stored font is never altered, so text shrunk in a narrow box regains
 * its size when the box widens.
 */
#include "gui/Label.h"

#include "gui/Fonts.h"

Label::Label (const juce::String& initialText) : text (initialText), font (kestro::gui::getSansFont())
{
}

void Label::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void Label::setFont (const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

juce::Font Label::fitFont (const juce::Font& font, const juce::String& text, int width, int height)
{
    if (width == 0)
        return font;

    auto fitted = font;
    auto textWidth = kestro::gui::getTextWidthCeil (fitted, text);

    // Whole percent steps, so the loop ends exactly when the factor reaches 0.
    for (int percent = 99; width < textWidth && percent >= 0; --percent)
    {
        // Steps scale the box height, not the font's own: at height 20, 90 percent gives 18.
        fitted.setHeight ((float) kestro::gui::nearest (height * percent / 100.0));
        textWidth = kestro::gui::getTextWidthCeil (fitted, text);
    }

    return fitted;
}

void Label::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (fitFont (font, text, getWidth(), getHeight()));
    g.drawFittedText (text, 0, 0, getWidth(), getHeight(), juce::Justification::centredLeft, 1);
}
