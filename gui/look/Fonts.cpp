#include "gui/look/Fonts.h"

#include <cmath>
#include <unordered_map>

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
    // Shaping a line is slow and buttons measure their text on every paint: each (font, text) is
    // measured once per thread.
    struct Key
    {
        juce::Font font;
        juce::String text;

        bool operator== (const Key&) const = default;
    };

    struct HashKey
    {
        size_t operator() (const Key& key) const noexcept
        {
            return std::hash<juce::String>() (key.text) * 31 + std::hash<float>() (key.font.getHeight());
        }
    };

    thread_local std::unordered_map<Key, float, HashKey> widths;

    Key key { font, text };

    if (const auto known = widths.find (key); known != widths.end())
        return known->second;

    // Bounded: texts that change (progress, sizes) would otherwise pile up.
    if (widths.size() >= 4096)
        widths.clear();

    const auto width = juce::GlyphArrangement::getStringWidth (font, text);
    widths.emplace (std::move (key), width);
    return width;
}

int getTextWidthCeil (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (getTextWidth (font, text));
}
} // namespace kestro::gui
