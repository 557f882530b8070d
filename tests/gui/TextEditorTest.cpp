#include "gui/widgets/TextEditor.h"

#include <gtest/gtest.h>

namespace
{
bool hasCaret (juce::Component& root)
{
    if (dynamic_cast<juce::CaretComponent*> (&root) != nullptr)
        return true;

    for (auto* child : root.getChildren())
        if (hasCaret (*child))
            return true;

    return false;
}
} // namespace

// JUCE's caret blinks on a timer from its making on, whether it shows or not: a field left on a
// screen taken off the window would wake the program for ever.
TEST (TextEditor, AFieldWithoutTheKeyboardFocusHasNoCaret)
{
    juce::Component screen;
    kestro::gui::TextEditor field ("email", 0);
    screen.setSize (400, 100);
    screen.addAndMakeVisible (field);
    field.setBounds (10, 10, 300, 48);
    field.setText ("demo");
    field.setCaretPosition (2);

    EXPECT_FALSE (field.hasKeyboardFocus (false));
    EXPECT_FALSE (hasCaret (field));
}
