/*
 * Replaces the base look's button drawing completely, so tabs get no pill or icon, while the font
 * still comes from the inherited getTextButtonFont.
 */
#include "gui/look/FilterHeaderLookAndFeel.h"

#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
void FilterHeaderLookAndFeel::drawTextButton (juce::Graphics& g, kestro::gui::TextButton& button, bool highlighted, bool down)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const bool selected = button.getToggleState();
    const auto font = getTextButtonFont (button, h);

    g.setColour (selected || down || highlighted ? kestro::gui::Palette::white : kestro::gui::Palette::lightGrey);
    g.setFont (font);
    g.drawFittedText (button.getButtonText(), 0, 0, w, h, juce::Justification::centredRight, 1, 1.0f);

    if (selected)
    {
        // Measured with the font used for drawing, and capped at the tab's width. Text 60 wide in
        // a 100 by 30 tab gets a 60 by 2 line at (40, 28).
        const auto lineWidth = std::min (w, kestro::gui::getTextWidthCeil (font, button.getButtonText()));
        const auto lineHeight = std::min (h, 2);
        g.setColour (button.findColour (kestro_textButton_outlineColourId));
        g.fillRect (w - lineWidth, h - lineHeight, lineWidth, lineHeight);
    }
}
} // namespace kestro::gui
