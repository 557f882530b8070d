#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** One line of text whose font shrinks, only when the text is too wide, to fit the width. */
class ShrinkToFitLabel : public juce::Component
{
public:
    explicit ShrinkToFitLabel (const juce::String& text);

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    void setFont (const juce::Font& newFont);
    const juce::Font& getFont() const noexcept { return font; }

    /** The font the text is drawn in for a given size: unchanged when the text fits (or the width
        is 0), else shrunk in steps of 1 % of the height until it fits, down to the smallest height. */
    static juce::Font fitFont (const juce::Font& font, const juce::String& text, int width, int height);

    void paint (juce::Graphics&) override;

private:
    juce::String text;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShrinkToFitLabel)
};
} // namespace kestro::gui
