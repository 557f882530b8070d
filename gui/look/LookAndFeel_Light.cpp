/*
 * Turns the dark theme light by colours alone. The dark constructor has already run when this one
 * starts, so setting an id again replaces its value, and the inherited drawing methods pick up the
 * new colours when they look them up.
 */
#include "gui/look/LookAndFeel_Light.h"

#include "gui/look/ColourIds.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
LookAndFeel_Light::LookAndFeel_Light()
{
    using namespace kestro::gui;
    setColour (juce::ResizableWindow::backgroundColourId, Palette::white);
    setColour (juce::TextButton::buttonColourId, Palette::white);
    setColour (juce::TextButton::buttonOnColourId, Palette::white);
    setColour (kestro_textButton_outlineColourId, Palette::accent);
    setColour (kestro_textButton_disabledColourId, Palette::white);
    setColour (kestro_textButton_disabledTextColourId, Palette::midGrey);
    setColour (juce::TextButton::textColourOnId, Palette::black);
    setColour (juce::TextButton::textColourOffId, Palette::black);
    setColour (juce::ScrollBar::thumbColourId, Palette::accent);
    setColour (kestro_sectionTitle_textColourId, Palette::black);
    setColour (kestro_productTile_textColourId, Palette::black);
    setColour (kestro_textboxComponent_textColourId, Palette::black);
    setColour (juce::ToggleButton::tickColourId, Palette::black);
    // drawTickBox also outlines enabled boxes with this id, so a ticked box is a black tick in a
    // grey frame.
    setColour (juce::ToggleButton::tickDisabledColourId, Palette::midGrey);
}
} // namespace kestro::gui
