#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A one-line heading in the display font at the component's height, shrunk until it fits. */
class SectionTitle : public juce::Component
{
public:
    explicit SectionTitle (const juce::String& text);

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    void setJustification (int newJustification);

    const juce::Font& getFont() const noexcept { return font; }

    /** The font at the given height, shrunk in 1 % steps until the text fits the width. */
    static juce::Font fitFont (juce::Font font, const juce::String& text, int width, int height);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::String text;
    juce::Font font;
    int justification = juce::Justification::centredLeft;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionTitle)
};
} // namespace kestro::gui
