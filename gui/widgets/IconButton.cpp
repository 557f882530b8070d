/*
 * Holds one SVG drawable and paints it at an opacity picked from the button's state. Recolouring
 * replaces one exact colour, so iconColour has to name the colour the drawable holds at the
 * moment.
 */
#include "gui/widgets/IconButton.h"

namespace kestro::gui
{
IconButton::IconButton (const juce::String& name) : juce::Button (name)
{
    setClickingTogglesState (true);
}

IconButton::IconButton (const juce::String& name, const char* svgText) : IconButton (name)
{
    // The icon must be in place before the recolouring, which would otherwise find nothing to
    // change.
    icon = parseIcon (svgText);
    setIconColour (Palette::white);
}

std::unique_ptr<juce::Drawable> IconButton::parseIcon (const char* svgText)
{
    if (svgText == nullptr)
        return {};

    if (auto xml = juce::parseXML (juce::String::fromUTF8 (svgText)))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

void IconButton::setIconColour (juce::Colour newColour)
{
    if (icon != nullptr)
        icon->replaceColour (iconColour, newColour);

    iconColour = newColour;
    repaint();
}

void IconButton::drawIcon (juce::Graphics& g, const juce::Drawable* drawable, int placement, float opacity) const
{
    if (drawable != nullptr)
        drawable->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement (placement), opacity);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The first match wins: disabled comes before everything, and a toggled-on button under the
    // mouse gets 0.9, not 1.0.
    const auto opacity = ! isEnabled()                ? 0.1f
                         : highlighted                ? 0.9f
                         : (down || getToggleState()) ? 1.0f
                                                      : 0.85f;
    drawIcon (g, icon.get(), juce::RectanglePlacement::centred, opacity);
}
} // namespace kestro::gui
