#include "gui/look/Fonts.h"

#include <cmath>

namespace kestro::gui
{
namespace
{
    juce::FontOptions resolve (const juce::String& family)
    {
        // The typeface list is scanned once per family: fonts are asked for on every paint.
        if (juce::Font::findAllTypefaceNames().contains (family))
            return juce::FontOptions().withName (family).withStyle ("Light");

        return juce::FontOptions().withName (juce::Font::getDefaultSansSerifFontName());
    }
} // namespace

juce::Font getSansFont()
{
    static const auto options = resolve ("Funnel Sans");
    return juce::Font (options);
}

juce::Font getDisplayFont()
{
    static const auto options = resolve ("Funnel Display");
    return juce::Font (options);
}

float getTextWidth (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

int getTextWidthCeil (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (getTextWidth (font, text));
}
} // namespace kestro::gui
