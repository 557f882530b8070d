/*
 * Pins the numeric colour identifiers and the colours the look-and-feels answer for them, so that
 * a renamed identifier or a changed default fails here rather than on screen. One table of names
 * and values feeds two tests: the first recomputes values from names, the second compares them
 * with identifiers used alongside them. A third test builds four look-and-feels and reads a table
 * of expected ARGB values back through them. The tests share no mutable state and can run in any
 * order.
 */
#include "gui/look/ColourIds.h"
#include "gui/look/FilterHeaderLookAndFeel.h"
#include "gui/look/LookAndFeel_Light.h"

#include <gtest/gtest.h>

namespace
{
// Pairs an identifier's value with its spelling in the source, so the hash can be recomputed from
// the name at run time.
struct NamedId
{
    const char* name;
    int id;
};

// The spelling and the value come from one token, so they can't drift apart. The stringised name
// carries no namespace, and the hash is taken over exactly that text.
#define KESTRO_NAMED(id) \
    NamedId { #id, kestro::gui::id }

// Both the hash test and the collision test walk this table; an identifier left out of it is
// covered by neither.
const NamedId kitIds[] = {
    KESTRO_NAMED (kestro_textButton_outlineColourId),
    KESTRO_NAMED (kestro_textButton_hoverButtonColourId),
    KESTRO_NAMED (kestro_textButton_hoverOutlineColourId),
    KESTRO_NAMED (kestro_textButton_hoverTextColourId),
    KESTRO_NAMED (kestro_textButton_disabledColourId),
    KESTRO_NAMED (kestro_textButton_disabledTextColourId),
    KESTRO_NAMED (kestro_AlertComponentBase_backgroundColour),
    KESTRO_NAMED (kestro_AlertComponentBase_outlineColour),
    KESTRO_NAMED (kestro_AlertComponentBase_textColour),
    KESTRO_NAMED (kestro_sectionTitle_textColourId),
    KESTRO_NAMED (kestro_textboxComponent_textColourId),
    KESTRO_NAMED (kestro_productTile_textColourId),
};

#undef KESTRO_NAMED

// Taken before main runs: the identifiers must already hold their values during static initialisation.
const int outlineIdAtStaticInit = kestro::gui::kestro_textButton_outlineColourId;

TEST (ColourIds, EachEqualsTheStringHashOfItsName)
{
    // hashCode multiplies the running value by 31 and adds the next character, wrapping at 32
    // bits: "ab" gives 31 * 97 + 98 = 3105. Long names overflow, so negative identifiers are
    // normal.
    for (const auto& entry : kitIds)
        EXPECT_EQ (entry.id, juce::String (entry.name).hashCode()) << entry.name;

    // Literal values catch what the loop can't: a name and its identifier changed together would
    // still agree with each other.
    EXPECT_EQ (kestro::gui::kestro_textButton_outlineColourId, -219859760);
    EXPECT_EQ (kestro::gui::kestro_sectionTitle_textColourId, -2084934183);
    // An identifier initialised at run time in another translation unit could still have been zero
    // when the copy was taken, and the two would differ here.
    EXPECT_EQ (outlineIdAtStaticInit, kestro::gui::kestro_textButton_outlineColourId);
    // This one is not in the table, so only its number is pinned, not a relation to its name.
    EXPECT_EQ (kestro::gui::releaseNotesTextColourId, 0x2f4e7401);
}

TEST (ColourIds, NoneCollidesWithAJuceIdTheProgramUses)
{
    // A look-and-feel keeps its colours in one map keyed by the number, so two equal identifiers
    // would overwrite each other's colour.
    const int juceIds[] = { juce::ResizableWindow::backgroundColourId, juce::ComboBox::outlineColourId, juce::ComboBox::arrowColourId, juce::ListBox::outlineColourId, juce::ListBox::backgroundColourId, juce::PopupMenu::backgroundColourId, juce::PopupMenu::highlightedBackgroundColourId, juce::PopupMenu::textColourId, juce::PopupMenu::highlightedTextColourId, juce::PopupMenu::headerTextColourId, juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId, juce::TextButton::textColourOnId, juce::TextButton::textColourOffId, juce::ScrollBar::thumbColourId, juce::ProgressBar::backgroundColourId, juce::ProgressBar::foregroundColourId, juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId, juce::TextEditor::textColourId, juce::TextEditor::highlightColourId, juce::CaretComponent::caretColourId, juce::ToggleButton::tickColourId, juce::ToggleButton::tickDisabledColourId, juce::Label::textColourId, kestro::gui::releaseNotesTextColourId };

    // Compares across the two lists only; a clash between two entries of the same list is not
    // looked for.
    for (const auto& entry : kitIds)
        for (const auto id : juceIds)
            EXPECT_NE (entry.id, id) << entry.name;
}

// A look-and-feel that leaves the identifier to JUCE's default (or to nobody).
constexpr juce::uint32 notSet = 1;

// One identifier with the ARGB value expected from each kind of look-and-feel.
struct ColourRow
{
    int id;
    juce::uint32 global, dark, light;
};

TEST (ColourIds, DefaultsOfEachLookAndFeel)
{
    // The global table, the dark additions and the light overrides, read back through findColour.
    const ColourRow rows[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff1a1a1a, 0xff1a1a1a, 0xffffffff },
        { kestro::gui::kestro_AlertComponentBase_backgroundColour, 0xff1a1a1a, 0xff1a1a1a, 0xff1a1a1a },
        { kestro::gui::kestro_AlertComponentBase_outlineColour, 0xff474747, 0xff474747, 0xff474747 },
        { kestro::gui::kestro_AlertComponentBase_textColour, 0xffffffff, 0xffffffff, 0xffffffff },
        { juce::ComboBox::outlineColourId, 0xff808080, 0xff808080, 0xff808080 },
        { juce::ComboBox::arrowColourId, 0xff808080, 0xff808080, 0xff808080 },
        { juce::ListBox::outlineColourId, 0xff808080, 0xff808080, 0xff808080 },
        { juce::ListBox::backgroundColourId, 0xff1a1a1a, 0xff1a1a1a, 0xff1a1a1a },
        { juce::PopupMenu::backgroundColourId, 0xff202020, 0xff202020, 0xff202020 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4e4e4e, 0xff4e4e4e, 0xff4e4e4e },
        { juce::PopupMenu::textColourId, 0xffffffff, 0xffffffff, 0xffffffff },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff, 0xffffffff, 0xffffffff },
        { juce::PopupMenu::headerTextColourId, 0xffffffff, 0xffffffff, 0xffffffff },
        { juce::TextButton::buttonColourId, 0xffffffff, 0xffffffff, 0xffffffff },
        { juce::TextButton::buttonOnColourId, 0xffffffff, 0xffffffff, 0xffffffff },
        { kestro::gui::kestro_textButton_outlineColourId, 0x00000000, 0x00000000, 0xffffb047 },
        { kestro::gui::kestro_textButton_disabledColourId, 0xff333333, 0xff333333, 0xffffffff },
        { kestro::gui::kestro_textButton_disabledTextColourId, 0xff808080, 0xff808080, 0xff808080 },
        { juce::TextButton::textColourOnId, 0xff000000, 0xff000000, 0xff000000 },
        { juce::TextButton::textColourOffId, 0xff000000, 0xff000000, 0xff000000 },
        { kestro::gui::kestro_sectionTitle_textColourId, 0xffffffff, 0xffffffff, 0xff000000 },
        { kestro::gui::kestro_textboxComponent_textColourId, 0xffffffff, 0xffffffff, 0xff000000 },
        { kestro::gui::kestro_productTile_textColourId, notSet, 0xffffffff, 0xff000000 },
        { kestro::gui::releaseNotesTextColourId, notSet, 0xffffffff, 0xffffffff },
        { juce::ScrollBar::thumbColourId, 0xffffb047, 0xffffb047, 0xffffb047 },
        { juce::ProgressBar::backgroundColourId, 0xff1a1a1a, 0xff1a1a1a, 0xff1a1a1a },
        { juce::ProgressBar::foregroundColourId, 0xffffb047, 0xffffb047, 0xffffb047 },
        { juce::TextEditor::backgroundColourId, 0xff1a1a1a, 0xff1a1a1a, 0xff1a1a1a },
        { juce::TextEditor::outlineColourId, 0xff474747, 0xff474747, 0xff474747 },
        { juce::TextEditor::textColourId, 0xffffffff, 0xffffffff, 0xffffffff },
        { juce::TextEditor::highlightColourId, 0xff474747, 0xff474747, 0xff474747 },
        { juce::CaretComponent::caretColourId, 0xffcccccc, 0xffcccccc, 0xffcccccc },
        { juce::ToggleButton::tickColourId, notSet, notSet, 0xff000000 },
        { juce::ToggleButton::tickDisabledColourId, notSet, notSet, 0xff808080 },
    };

    // Fresh instances, so the colours read are those set by the constructors.
    kestro::gui::BaseLookAndFeel global;
    kestro::gui::LookAndFeel_Dark dark;
    kestro::gui::LookAndFeel_Light light;
    kestro::gui::FilterHeaderLookAndFeel header;

    for (const auto& row : rows)
    {
        // The marker is 1 and not 0, because fully transparent 0x00000000 is a real expectation:
        // the button outline row is still checked here.
        if (row.global != notSet)
        {
            EXPECT_EQ (global.findColour (row.id).getARGB(), row.global) << "global " << row.id;
        }

        // For the product tile text the global check is skipped, while this one runs and expects
        // 0xffffffff.
        if (row.dark != notSet)
        {
            EXPECT_EQ (dark.findColour (row.id).getARGB(), row.dark) << "dark " << row.id;
            // The filter header has no column of its own: it must answer with the dark colours.
            EXPECT_EQ (header.findColour (row.id).getARGB(), row.dark) << "header " << row.id;
        }

        // No marker test here, so every row needs a real light value; notSet in this column would
        // be compared as a colour.
        EXPECT_EQ (light.findColour (row.id).getARGB(), row.light) << "light " << row.id;
    }
}
} // namespace
