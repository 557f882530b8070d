/*
 * Checks how a TextButton looks by drawing it off screen and probing the pixels. The fixture tests
 * pass a button through paint(), which lends it a look and feel, sizes it, forces its state and
 * returns the picture to compare with expected colours or positions. They need the Funnel fonts,
 * which SetUp() demands before each test. The check of the font fallback changes the environment,
 * so it runs in a child process: it is registered under a role name, and the last test starts this
 * same binary again with that name.
 */
#include "gui/widgets/TextButton.h"
#include "TestIcons.h"
#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"
#include "gui/look/LookAndFeel_Dark.h"
#include "gui/widgets/IconButton.h"
#include "support/PixelProbes.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

using namespace kestro::gui;
using kestro::test::anyPixelNear;
using kestro::test::countPixels;
using kestro::test::pixelIs;
using kestro::test::snapshot;

namespace
{
enum class State
{
    normal,
    over,
    down,
    disabled
};

// JUCE works the button state out afresh when enablement changes, so the wanted state has to be
// forced after setEnabled() or it could be lost. A disabled button gets buttonNormal, as only over
// and down map to anything else.
void setState (juce::Button& button, State state)
{
    button.setEnabled (state != State::disabled);
    button.setState (state == State::over ? juce::Button::buttonOver : state == State::down ? juce::Button::buttonDown
                                                                                            : juce::Button::buttonNormal);
}

// Tells black text from the pills it is drawn on. The alpha test comes first because an untouched
// transparent pixel also has zero brightness and would otherwise count as dark.
bool isDark (juce::Colour c)
{
    return c.getAlpha() > 200 && c.getPerceivedBrightness() < 0.3f;
}

class KitButtonTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so missing fonts show up as one
    // clear failure and not as odd pixel differences.
    void SetUp() override { ASSERT_TRUE (kestro::test::funnelFontsInstalled()); }

    // The look and feel is only lent for the snapshot and taken off again before returning, so the
    // button keeps no link to it. A button can therefore be painted several times, with another
    // state or size each time.
    static juce::Image paint (TextButton& button, juce::LookAndFeel& laf, int w, int h, State state = State::normal)
    {
        button.setLookAndFeel (&laf);
        button.setSize (w, h);
        setState (button, state);
        auto image = snapshot (button);
        button.setLookAndFeel (nullptr);
        return image;
    }

    kestro::gui::LookAndFeel_Dark dark;
};

struct FactoryCase
{
    const char* factory;
    State state;
    juce::uint32 fill; // at (12, 20), inside the pill and clear of the text
    juce::uint32 outline; // at (100, 1), on the 2-pixel outline
    juce::uint32 text;
};

// Any name other than "icon" or "outline" gives the accent button. The last statement picks one of
// the three style functions and calls it on the new button.
std::unique_ptr<TextButton> make (const juce::String& factory)
{
    const bool icon = factory == "icon", outline = factory == "outline";
    auto button = std::make_unique<TextButton> (icon ? "Website" : outline ? "Reset"
                                                                           : "Log In",
                                                icon ? IconButton::parseIcon (testSquareSvg) : nullptr);
    (icon ? styleAsIconText : outline ? styleAsOutline
                                      : styleAsAccent) (*button);
    return button;
}

TEST_F (KitButtonTest, FactoriesInEachState)
{
    // darker (0.2) truncates each channel of 1 / 1.2: ffb047 -> d4923b, ffffff -> d4d4d4, cccccc -> aaaaaa.
    const FactoryCase cases[] = {
        { "accent", State::normal, 0xffffb047, 0xffffb047, 0xff000000 },
        { "accent", State::over, 0xffffb047, 0xffffb047, 0xffffffff },
        { "accent", State::down, 0xffd4923b, 0xffd4923b, 0xffd4d4d4 },
        { "accent", State::disabled, 0xff333333, 0xff333333, 0xff808080 },
        { "outline", State::normal, 0x00000000, 0xff808080, 0xffffffff },
        { "outline", State::over, 0x00000000, 0xffffb047, 0xffffffff },
        { "outline", State::down, 0x00000000, 0xffd4923b, 0xffd4d4d4 },
        { "outline", State::disabled, 0xff333333, 0xff808080, 0xff808080 },
        { "icon", State::normal, 0xffcccccc, 0xffcccccc, 0xff000000 },
        { "icon", State::over, 0xffcccccc, 0xffcccccc, 0xffffffff },
        { "icon", State::down, 0xffaaaaaa, 0xffaaaaaa, 0xffd4d4d4 },
        { "icon", State::disabled, 0xff333333, 0xff333333, 0xff808080 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.factory) + " state " + juce::String ((int) c.state));
        auto button = make (c.factory);
        const auto image = paint (*button, dark, 200, 40, c.state);

        EXPECT_TRUE (pixelIs (image, 12, 20, juce::Colour (c.fill)));
        EXPECT_TRUE (pixelIs (image, 100, 1, juce::Colour (c.outline)));
        // The area starts well inside the pill, so the outline cannot pass for text where both
        // share a colour, as in the disabled outline case. The tolerance of 12 allows for smoothed
        // glyph edges.
        EXPECT_TRUE (anyPixelNear (image, { 20, 8, 160, 24 }, juce::Colour (c.text), 12)) << "no text pixels";
    }
}

TEST_F (KitButtonTest, UnderAForeignLookAndFeelNothingIsPainted)
{
    // The same accent button fills its pill with orange under the dark look and feel, so an empty
    // picture here can only come from the foreign one.
    juce::LookAndFeel_V4 foreign;
    TextButton button ("Log In", nullptr);
    styleAsAccent (button);
    const auto image = paint (button, foreign, 200, 40);
    EXPECT_EQ (countPixels (image, image.getBounds(), [] (juce::Colour c)
                            { return c.getAlpha() != 0; }),
               0);
}

TEST_F (KitButtonTest, WithoutHoverColoursTheTextIsUnderlinedUnderTheMouse)
{
    TextButton plain ("Reset", nullptr);
    const auto normal = paint (plain, dark, 200, 40, State::normal);
    const auto over = paint (plain, dark, 200, 40, State::over);
    // Dark pixels are the black glyphs, plus the underline when hovered. The margin of 20 asks for
    // a real line and not a few changed edge pixels.
    EXPECT_GT (countPixels (over, over.getBounds(), isDark), countPixels (normal, normal.getBounds(), isDark) + 20);

    // The accent button has a hover text colour, so it gets no underline: only the text turns white.
    TextButton accent ("Reset", nullptr);
    styleAsAccent (accent);
    const auto accentOver = paint (accent, dark, 200, 40, State::over);
    EXPECT_EQ (countPixels (accentOver, accentOver.getBounds(), isDark), 0);
}

TEST_F (KitButtonTest, TextShrinksIntoItsArea)
{
    struct Case
    {
        bool icon;
        int width, height;
        int left, right; // the content area: inset nearest (0.3 h) without icon, nearest (0.1 w) with
    };

    const Case cases[] = {
        { false, 120, 40, 12, 108 },
        { false, 400, 40, 12, 388 },
        { true, 120, 40, 12, 108 },
        { true, 400, 40, 40, 360 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + (c.icon ? " with icon" : ""));
        TextButton button ("View release notes", c.icon ? IconButton::parseIcon (testSquareSvg) : nullptr);
        styleAsIconText (button);
        const auto image = paint (button, dark, c.width, c.height);

        // Both start outside the picture, so the first dark pixel replaces them, and rightmost
        // stays -1 if there is none. The scan takes in the icon too, because it is drawn in the
        // text colour, which is black here.
        int leftmost = c.width, rightmost = -1;

        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (isDark (image.getPixelAt (x, y)))
                {
                    leftmost = std::min (leftmost, x);
                    rightmost = std::max (rightmost, x);
                }

        ASSERT_GE (rightmost, 0) << "no text drawn";
        EXPECT_LE (rightmost, c.right);

        // Without icon the text stays in the inset area. With one, the font shrinks until text and
        // icon box fit the content width; the text is centred on its own box and the icon drawn at
        // 0.75 of the font height, so only the pill's edge bounds them on the left.
        if (c.icon)
            EXPECT_GE (leftmost, 2);
        else
            EXPECT_GE (leftmost, c.left);
    }
}

TEST_F (KitButtonTest, NarrowerThanItsInsetStillPaints)
{
    TextButton button ("Install", nullptr);
    styleAsAccent (button);
    // The inset of 0.3 x 40 = 12 on each side is more than the whole width of 10, which leaves 10
    // - 24 = -14 for the text. Only the fill is asked for.
    const auto image = paint (button, dark, 10, 40);
    EXPECT_TRUE (anyPixelNear (image, image.getBounds(), juce::Colour (0xffffb047), 2));
}

TEST_F (KitButtonTest, IconFollowsTheTextColour)
{
    TextButton button ("Website", IconButton::parseIcon (testSquareSvg));
    styleAsIconText (button);
    // The picture is dropped; the call matters for what it does to the button. Hovering comes
    // first so that the second half shows the icon going back to black.
    paint (button, dark, 200, 40, State::over);
    EXPECT_EQ (button.getIconColour(), juce::Colours::white);
    paint (button, dark, 200, 40, State::normal);
    EXPECT_EQ (button.getIconColour(), juce::Colours::black);
}

// Without the Funnel fonts the kit falls back to a real typeface: labels still measure and draw.
const bool withoutFunnelRole = kestro::test::registerChildRole ("gui-without-funnel", [] (const juce::StringArray&)
                                                                {
    // Both variables must be set before the first font lookup in this process, because the font
    // list is built once and then kept.
    setenv ("JUCE_FONT_PATH", KESTRO_DEJAVU_DIR, 1);
    setenv ("FONTCONFIG_FILE", KESTRO_FONTCONFIG_FILE_WITHOUT_FUNNEL, 1);

    // Exit code 3 says the setup did not hide the fonts, which keeps that apart from 1, where the
    // fallback failed to measure or draw.
    if (juce::Font::findAllTypefaceNames().contains ("Funnel Sans"))
        return 3;

    const auto width = getTextWidth (getSansFont().withHeight (23.0f), "Log In");
    std::printf ("width %f\n", width);

    kestro::gui::LookAndFeel_Dark dark;
    TextButton button ("Log In", nullptr);
    styleAsAccent (button);
    button.setLookAndFeel (&dark);
    button.setSize (320, 36);
    const auto image = snapshot (button);
    button.setLookAndFeel (nullptr);

    // The normal accent text is black on orange, so dark pixels here are glyphs.
    const auto darkPixels = countPixels (image, image.getBounds(), isDark);
    std::printf ("dark pixels %d\n", darkPixels);
    return width > 0.0f && darkPixels > 20 ? 0 : 1; });

TEST (KitButtonFonts, LogInStillDrawsWithoutTheFunnelFonts)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=gui-without-funnel" }));
    // Reading runs until the child closes its output, so this waits for its work to finish. The
    // width and pixel count it printed then appear in the failure message.
    const auto output = child.readAllProcessOutput();
    EXPECT_EQ (child.getExitCode(), 0u) << output;
}
} // namespace
