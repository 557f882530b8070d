/*
 * Sets up a one-line juce::TextEditor, ties its caret to the keyboard focus and its font to the
 * height.
 */
#include "gui/widgets/TextEditor.h"

#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
TextEditor::TextEditor (const juce::String& name, juce::juce_wchar passwordCharacter) : juce::TextEditor (name, passwordCharacter)
{
    setMultiLine (false, false);
    setTextToShowWhenEmpty (name, Palette::white);
    setColour (juce::TextEditor::textColourId, Palette::white);
    setJustification (juce::Justification::centredLeft);
    setIndents (23, 0);
    setCaretVisible (false);
}

void TextEditor::focusGained (FocusChangeType cause)
{
    // The caret is made before the base class handles the focus, and removed only after it has
    // handled the loss.
    setCaretVisible (true);
    juce::TextEditor::focusGained (cause);
}

void TextEditor::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    setCaretVisible (false);
}

void TextEditor::resized()
{
    juce::TextEditor::resized();
    applyFontToAllText (kestro::gui::getSansFont().withHeight ((float) kestro::gui::nearest (0.55 * getHeight())));
    // The new font changes the text's size, so the base class lays out once more. A height of 40
    // gives a 22-high font.
    juce::TextEditor::resized();
}
} // namespace kestro::gui
