/*
 * Tests how the text widgets choose font sizes and colours, and when they reuse a text layout.
 * Some checks read font heights and measured widths, others look in a snapshot for pixels near an
 * expected colour. Measured widths depend on the typeface, so the fixture insists on the installed
 * fonts first. The tests that set a look-and-feel on a widget detach it again before they end.
 */
#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"
#include "gui/look/LookAndFeel_Light.h"
#include "gui/widgets/Message.h"
#include "gui/widgets/SectionTitle.h"
#include "gui/widgets/ShrinkToFitLabel.h"
#include "gui/widgets/TextEditor.h"
#include "gui/widgets/TextboxComponent.h"
#include "support/PixelProbes.h"

#include <gtest/gtest.h>

using kestro::gui::getSansFont;
using kestro::gui::getTextWidthCeil;
using kestro::test::anyPixelNear;

namespace
{
class LabelsTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp() keeps the test body from running, so missing fonts show up as
    // such and not as puzzling width errors.
    void SetUp() override { ASSERT_TRUE (kestro::test::funnelFontsInstalled()); }
};

TEST_F (LabelsTest, LabelFontFitting)
{
    const juce::String longText ("Download and install everything you own");

    struct Case
    {
        const char* name;
        juce::String text;
        float fontHeight;
        int width, height;
        float expectedHeight; // 0: the largest height of 1 % steps that fits
    };

    // The first three cases must return the font unchanged: the text fits, is empty, or has no
    // width to fit into. The fourth has to search for a size, and the last runs out of sizes and
    // ends at 0.1.
    const Case cases[] = {
        { "fits, larger than the label", "Hi", 30.0f, 300, 20, 30.0f },
        { "empty text", "", 30.0f, 10, 20, 30.0f },
        { "width 0", longText, 30.0f, 0, 20, 30.0f },
        { "too wide: shrinks from 99 % of the label height", longText, 14.0f, 150, 100, 0.0f },
        { "never fits: smallest height", longText, 14.0f, 1, 100, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto font = getSansFont().withHeight (c.fontHeight);
        const auto fitted = kestro::gui::ShrinkToFitLabel::fitFont (font, c.text, c.width, c.height);

        if (c.expectedHeight > 0.0f)
        {
            EXPECT_FLOAT_EQ (fitted.getHeight(), c.expectedHeight);
            continue;
        }

        // Shrunk: a whole percent of the label height that fits, one percent more would not.
        const auto percent = juce::roundToInt (fitted.getHeight());
        EXPECT_FLOAT_EQ (fitted.getHeight(), (float) percent);
        // 99 % is where shrinking starts, so a smaller result shows that at least one step was
        // taken and that the next larger step checked below was a real candidate.
        EXPECT_LT (percent, 99);
        EXPECT_LE (getTextWidthCeil (fitted, c.text), c.width);
        // Together with the check above, this proves that the largest fitting step was chosen and
        // not just any that fits.
        EXPECT_GT (getTextWidthCeil (font.withHeight ((float) percent + 1.0f), c.text), c.width);
    }
}

TEST_F (LabelsTest, SectionTitleTakesItsHeightThenShrinks)
{
    kestro::gui::LookAndFeel_Dark dark;
    SectionTitle title ("Instruments");
    title.setLookAndFeel (&dark);

    title.setSize (0, 50);
    EXPECT_FLOAT_EQ (title.getFont().getHeight(), kestro::gui::getDisplayFont().getHeight()) << "width 0: default height";

    title.setSize (600, 50);
    // There is room to spare at 600, so the font takes the component's full height of 50.
    EXPECT_FLOAT_EQ (title.getFont().getHeight(), 50.0f);
    EXPECT_TRUE (anyPixelNear (kestro::test::snapshot (title), { 0, 0, 300, 50 }, juce::Colours::white, 8));

    title.setSize (60, 50);
    // At a width of 60 the text no longer fits at height 50, so the width now decides the size.
    EXPECT_LT (title.getFont().getHeight(), 50.0f);
    EXPECT_LE (getTextWidthCeil (title.getFont(), "Instruments"), 60);
    title.setLookAndFeel (nullptr);
}

TEST_F (LabelsTest, MessageColourFollowsItsKind)
{
    struct Case
    {
        kestro::gui::Message::Kind kind;
        juce::uint32 colour;
    };

    using Kind = kestro::gui::Message::Kind;
    // The last case casts a number outside the named kinds, which must fall back to the neutral
    // grey.
    const Case cases[] = { { Kind::neutral, 0xff808080 }, { Kind::success, 0xff54d9ab }, { Kind::error, 0xffffb047 }, { static_cast<Kind> (7), 0xff808080 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.kind);
        kestro::gui::Message message (c.kind, "Wrong password");
        message.setSize (400, 30);
        const auto image = kestro::test::snapshot (message);
        EXPECT_TRUE (anyPixelNear (image, image.getBounds(), juce::Colour (c.colour), 4));

        const auto others = { 0xff808080u, 0xff54d9abu, 0xffffb047u };
        for (const auto other : others)
        {
            // Finding the right colour alone would not rule out a mixture, so the colours of the
            // other kinds must be absent as well.
            if (other != c.colour)
            {
                EXPECT_FALSE (anyPixelNear (image, image.getBounds(), juce::Colour (other), 4));
            }
        }
    }
}

TEST_F (LabelsTest, EditorFontFollowsItsHeightAndShowsItsNameWhenEmpty)
{
    kestro::gui::LookAndFeel_Dark dark;
    kestro::gui::TextEditor editor ("email", 0);
    editor.setLookAndFeel (&dark);

    // 0.55 h to the nearest integer, ties to even: 22, 27.5 -> 28, 33.
    for (const auto& [height, fontHeight] : { std::pair { 40, 22 }, { 50, 28 }, { 60, 33 } })
    {
        editor.setSize (300, height);
        EXPECT_FLOAT_EQ (editor.getFont().getHeight(), (float) fontHeight) << height;
    }

    editor.setText ("user@example.test");
    // The loop left the editor 60 high with a font of 33. Shrinking it to 40 must bring text that
    // is already present down to 0.55 * 40 = 22.
    editor.setSize (300, 40);
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 22.0f) << "applied to text already there";

    // Emptied before the snapshot because the name is shown in place of missing text.
    editor.clear();
    const auto image = kestro::test::snapshot (editor);
    EXPECT_TRUE (anyPixelNear (image, { 23, 5, 120, 30 }, juce::Colours::white, 8)) << "name shown in white";
    editor.setLookAndFeel (nullptr);
}

TEST_F (LabelsTest, TextboxLaysOutAgainOnlyWhenSomethingChanged)
{
    kestro::gui::LookAndFeel_Dark dark;
    kestro::gui::LookAndFeel_Light light;
    kestro::gui::TextboxComponent box;
    box.setText ("Repairing reinstalls the product over its current files. Your presets stay where they are.");
    box.setLookAndFeel (&dark);

    const auto narrow = box.getTextHeight (200);
    const auto wide = box.getTextHeight (600);
    EXPECT_GT (narrow, wide);
    EXPECT_GT (wide, 0);
    // Taken after both measurements, the last of them at 600. The box is then given that same
    // width, so painting can use the layout already made.
    const auto afterMeasuring = box.getLayoutCount();

    box.setSize (600, 200);
    auto image = kestro::test::snapshot (box);
    // The image is dropped on purpose: this second paint is here to show that painting again does
    // not lay out again.
    kestro::test::snapshot (box);
    EXPECT_EQ (box.getLayoutCount(), afterMeasuring) << "same width and colour: layout kept";
    EXPECT_TRUE (anyPixelNear (image, image.getBounds(), juce::Colours::white, 8));

    // Only the colour changes (another look-and-feel): laid out again, drawn in the new colour.
    box.setLookAndFeel (&light);
    image = kestro::test::snapshot (box);
    // Exactly one more: the colour change forces a new layout even though text and width stayed
    // the same.
    EXPECT_EQ (box.getLayoutCount(), afterMeasuring + 1);
    EXPECT_TRUE (anyPixelNear (image, image.getBounds(), juce::Colours::black, 8));
    box.setLookAndFeel (nullptr);
}
} // namespace
