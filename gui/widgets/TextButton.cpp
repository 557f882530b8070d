/*
 * Adds an icon to juce::TextButton and leaves the drawing to a look-and-feel that implements
 * LookAndFeelMethods. The style functions at the end only set colours on a button, for the drawing
 * code to look up.
 */
#include "gui/widgets/TextButton.h"

#include "gui/look/ColourIds.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
TextButton::TextButton (const juce::String& buttonText, std::unique_ptr<juce::Drawable> newIcon)
    : TextButton (juce::String(), buttonText, std::move (newIcon))
{
}

TextButton::TextButton (const juce::String& componentName, const juce::String& buttonText, std::unique_ptr<juce::Drawable> newIcon)
    : juce::TextButton (componentName), icon (std::move (newIcon))
{
    // The base class also takes the component name as its text, so the visible text has to be set
    // after it.
    setButtonText (buttonText);

    if (icon != nullptr)
        repaint();
}

void TextButton::setIcon (std::unique_ptr<juce::Drawable> newIcon)
{
    icon = std::move (newIcon);
    // A new icon is taken to be in the base colour. Keeping the previous icon's colour here would
    // make the next setIconColour search for a colour the new drawable may not hold.
    currentIconColour = baseIconColour;
    repaint();
}

void TextButton::setIconColour (juce::Colour newColour)
{
    // replaceColour reports whether it found the old colour. After a change from black to white
    // the next call looks for white; after a failed one it still looks for black.
    if (icon != nullptr && icon->replaceColour (currentIconColour, newColour))
        currentIconColour = newColour;
}

void TextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* methods = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
        methods->drawTextButton (g, *this, highlighted, down);
}

namespace
{
    void setColours (TextButton& button, std::initializer_list<std::pair<int, juce::Colour>> colours)
    {
        // A colour set on the button itself takes precedence over the look-and-feel's.
        for (const auto& [id, colour] : colours)
            button.setColour (id, colour);
    }
} // namespace

void styleAsIconText (TextButton& button)
{
    setColours (button, {
                            { juce::TextButton::buttonColourId, Palette::lightGrey },
                            { kestro_textButton_hoverTextColourId, Palette::white },
                            { juce::TextButton::textColourOnId, Palette::black },
                            { juce::TextButton::textColourOffId, Palette::black },
                        });
}

void styleAsOutline (TextButton& button)
{
    setColours (button, {
                            { juce::TextButton::buttonColourId, Palette::transparent },
                            { kestro_textButton_outlineColourId, Palette::midGrey },
                            { kestro_textButton_hoverOutlineColourId, Palette::accent },
                            { juce::TextButton::textColourOnId, Palette::white },
                            { juce::TextButton::textColourOffId, Palette::white },
                        });
}

// Colours not listed here stay as they were: after styleAsOutline, the outline colours remain set.
void styleAsAccent (TextButton& button)
{
    setColours (button, {
                            { juce::TextButton::buttonColourId, Palette::accent },
                            { kestro_textButton_hoverTextColourId, Palette::white },
                        });
}
} // namespace kestro::gui
