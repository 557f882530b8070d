#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace kestro::gui
{
/** A font and the width its text takes in it. */
struct FittedFont
{
    juce::Font font;
    int textWidth = 0;
};

/** The one shrinking rule of the kit: the font for 100 %, then 99 %, ... down to lowestPercent,
    until fits (text width) holds; the lowest step when none does. fontAt gives the font for a
    percentage, so each caller keeps the height rounding its drawing has always used. */
FittedFont shrinkToFit (const juce::String& text, int lowestPercent, const std::function<juce::Font (int percent)>& fontAt, const std::function<bool (int textWidth)>& fits);
} // namespace kestro::gui
