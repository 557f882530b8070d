#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A toggle drawn as the look-and-feel's tick box beside fitted text: text left of the box by
    default (centredRight), box first with centredLeft. */
class Checkbox : public juce::ToggleButton
{
public:
    explicit Checkbox (const juce::String& text);

    void setTextJustification (int newJustification);
    int getTextJustification() const noexcept { return textJustification; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void resized() override {}

private:
    int textJustification = juce::Justification::centredRight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Checkbox)
};
} // namespace kestro::gui
