#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** One line of text at 80 % of the component's height (the message under the progress wheel). */
class HeightScaledLabel : public juce::Component
{
public:
    HeightScaledLabel() = default;

    void setText (const juce::String& newText);
    void setJustification (int newJustification);
    void setMinimumHorizontalScale (float newScale);

    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;

private:
    juce::String text;
    int justification = juce::Justification::centredLeft;
    float minimumHorizontalScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeightScaledLabel)
};
} // namespace kestro::gui
