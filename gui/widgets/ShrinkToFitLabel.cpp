#include "gui/widgets/ShrinkToFitLabel.h"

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

    auto fitted = font;
    auto textWidth = getTextWidthCeil (fitted, text);

    // Whole percent steps, so the loop ends exactly when the factor reaches 0.
    for (int percent = 99; width < textWidth && percent >= 0; --percent)
    {
        fitted.setHeight ((float) nearest (height * percent / 100.0));
        textWidth = getTextWidthCeil (fitted, text);
    }

    return fitted;
}

void ShrinkToFitLabel::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (fitFont (font, text, getWidth(), getHeight()));
    g.drawFittedText (text, 0, 0, getWidth(), getHeight(), juce::Justification::centredLeft, 1);
}
} // namespace kestro::gui
