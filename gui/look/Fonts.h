#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestro::gui
{
/** "Funnel Sans" Light at JUCE's default height; JUCE's default sans when that typeface is not
    installed, so the font always has a real typeface and non-zero metrics. */
juce::Font getSansFont();

/** "Funnel Display" Light at JUCE's default height, with the same fallback. */
juce::Font getDisplayFont();

/** The width of a line of text as drawn, fallback glyphs included. (Font::getStringWidth is
    blind to fallback and gives 0 for a font without a typeface.) */
float getTextWidth (const juce::Font& font, const juce::String& text);

/** getTextWidth rounded up, the form the fitting loops compare against. */
int getTextWidthCeil (const juce::Font& font, const juce::String& text);

/** JUCE's rounding to the nearest integer (ties to even), the one every layout rule uses. */
inline int nearest (double x) { return juce::roundToInt (x); }
} // namespace kestro::gui
