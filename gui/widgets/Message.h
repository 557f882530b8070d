#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A status line coloured by its kind: green success, orange error, grey otherwise. */
class Message : public juce::Component
{
public:
    enum Kind
    {
        neutral = 0,
        success = 1,
        error = 2
    };

    Message (int kind, const juce::String& text);

    int getKind() const noexcept { return kind; }
    const juce::String& getText() const noexcept { return text; }

    static juce::Colour colourForKind (int kind);

    void paint (juce::Graphics&) override;

private:
    int kind;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Message)
};
} // namespace kestro::gui
