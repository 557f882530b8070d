#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** Wrapped multi-line text. The layout is kept until the text, justification, width or colour
    changes, so repaints cost only the drawing. */
class TextboxComponent : public juce::Component
{
public:
    TextboxComponent() = default;

    void setText (const juce::String& newText);
    void setJustification (int newJustification);
    void setFontHeight (float newHeight);

    /** Lays the text out for a width in the text-box colour and returns its height. */
    int getTextHeight (int width);

    const juce::String& getText() const noexcept { return text; }

    /** How many times the text was laid out (each costs a full shaping pass). */
    int getLayoutCount() const noexcept { return layoutCount; }

    void paint (juce::Graphics&) override;

private:
    void layOut (int width, juce::Colour colour);

    juce::String text;
    float fontHeight = 21.0f;
    int justification = juce::Justification::centred;
    juce::TextLayout layout;
    int layoutWidth = 0;
    juce::Colour layoutColour;
    bool layoutValid = false;
    int layoutCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextboxComponent)
};
} // namespace kestro::gui
