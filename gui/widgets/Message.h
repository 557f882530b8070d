#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A status line coloured by its kind: green success, orange error, grey otherwise. */
class Message : public juce::Component
{
public:
    enum class Kind
    {
        neutral,
        success,
        error
    };

    Message (Kind kind, const juce::String& text);

    Kind getKind() const noexcept { return kind; }
    const juce::String& getText() const noexcept { return text; }

    static juce::Colour colourForKind (Kind kind);

    void paint (juce::Graphics&) override;

private:
    Kind kind;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Message)
};
} // namespace kestro::gui
