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
    setButtonText (buttonText);

    if (icon != nullptr)
        repaint();
}

void TextButton::setIcon (std::unique_ptr<juce::Drawable> newIcon)
{
    icon = std::move (newIcon);
    currentIconColour = baseIconColour;
    repaint();
}

void TextButton::setIconColour (juce::Colour newColour)
{
    if (icon != nullptr && icon->replaceColour (currentIconColour, newColour))
        currentIconColour = newColour;
}

void TextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* methods = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
        methods->drawTextButton (g, *this, highlighted, down);
}

std::unique_ptr<TextButton> createIconTextButton (const juce::String& text, std::unique_ptr<juce::Drawable> icon)
{
    auto button = std::make_unique<TextButton> (text, std::move (icon));
    button->setColour (juce::TextButton::buttonColourId, Palette::lightGrey);
    button->setColour (kestro_textButton_hoverTextColourId, Palette::white);
    button->setColour (juce::TextButton::textColourOnId, Palette::black);
    button->setColour (juce::TextButton::textColourOffId, Palette::black);
    return button;
}

std::unique_ptr<TextButton> createOutlineButton (const juce::String& text)
{
    auto button = std::make_unique<TextButton> (text, nullptr);
    button->setColour (juce::TextButton::buttonColourId, Palette::transparent);
    button->setColour (kestro_textButton_outlineColourId, Palette::midGrey);
    button->setColour (kestro_textButton_hoverOutlineColourId, Palette::accent);
    button->setColour (juce::TextButton::textColourOnId, Palette::white);
    button->setColour (juce::TextButton::textColourOffId, Palette::white);
    return button;
}

std::unique_ptr<TextButton> createAccentButton (const juce::String& text)
{
    auto button = std::make_unique<TextButton> (text, nullptr);
    button->setColour (juce::TextButton::buttonColourId, Palette::accent);
    button->setColour (kestro_textButton_hoverTextColourId, Palette::white);
    return button;
}
} // namespace kestro::gui
