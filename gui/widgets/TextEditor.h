#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A single-line input that shows its name when empty and whose font follows its height. Its
    caret exists only while it has the keyboard focus: JUCE's caret blinks on a timer of its own
    from its making on, shown or not. */
class TextEditor : public juce::TextEditor
{
public:
    TextEditor (const juce::String& name, juce::juce_wchar passwordCharacter);

    void resized() override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditor)
};
} // namespace kestro::gui
