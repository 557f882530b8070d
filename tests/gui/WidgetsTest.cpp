/*
 * Checks the small icon buttons and the dialog overlay by drawing them off screen and comparing
 * single pixels. Most buttons are 20 x 20 and filled by a plain square, so the centre pixel shows
 * both the colour and the opacity of the state. States are set directly, except where a real click
 * has to flip the toggle; clickTimes() then runs the message loop until it has.
 */
#include "TestIcons.h"
#include "gui/dialogs/TranslucentOverlay.h"
#include "gui/look/LookAndFeel_Dark.h"
#include "gui/widgets/DrawableButton.h"
#include "gui/widgets/DualIconButton.h"
#include "gui/widgets/IconButton.h"
#include "gui/widgets/MoreButton.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

using namespace kestro::gui;
using kestro::test::countPixels;
using kestro::test::pixelIs;
using kestro::test::snapshot;
using kestro::test::snapshotOn;

namespace
{
int centreAlpha (juce::Component& c)
{
    return snapshot (c).getPixelAt (c.getWidth() / 2, c.getHeight() / 2).getAlpha();
}

// triggerClick() only posts a message, so the loop has to run before the toggle changes. Waiting
// for each flip keeps the clicks apart and makes the final state depend on their number: two
// clicks end where they began. The button must toggle on click, or the wait runs out after two
// seconds.
void clickTimes (juce::Button& button, int clicks)
{
    for (int i = 0; i < clicks; ++i)
    {
        const auto before = button.getToggleState();
        button.triggerClick();
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return button.getToggleState() != before; },
                                              2000));
    }
}

// The alphas are opacities times 255: 0.1 gives 26, 0.85 gives 217, 0.9 gives 230 and 1.0 gives
// 255. The tolerance of 2 covers rounding.
TEST (Widgets, IconButtonOpacityShowsItsState)
{
    struct Case
    {
        const char* name;
        bool enabled;
        juce::Button::ButtonState state;
        int clicks;
        int alpha;
    };

    const Case cases[] = {
        { "disabled and hovered", false, juce::Button::buttonOver, 0, 26 },
        { "normal", true, juce::Button::buttonNormal, 0, 217 },
        { "hovered", true, juce::Button::buttonOver, 0, 230 },
        { "pressed", true, juce::Button::buttonDown, 0, 230 }, // pressed is also hovered: 0.9
        { "toggled by one click", true, juce::Button::buttonNormal, 1, 255 },
        { "back off after two clicks", true, juce::Button::buttonNormal, 2, 217 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IconButton button ("close", testSquareSvg);
        button.setSize (20, 20);
        // Clicks come first, because a click briefly shows the button as pressed and a change of
        // enablement works the state out again. setState() therefore has the last word.
        clickTimes (button, c.clicks);
        button.setEnabled (c.enabled);
        button.setState (c.state);

        const auto pixel = snapshot (button).getPixelAt (10, 10);
        EXPECT_NEAR (pixel.getAlpha(), c.alpha, 2);
        EXPECT_EQ (pixel.getRed(), 255) << "icon recoloured to white";
    }
}

TEST (Widgets, IconColourChangesOnlyTheIcon)
{
    IconButton button ("close", testSquareSvg);
    button.setSize (20, 20);
    button.setIconColour (juce::Colour (0xffffb047));
    // Toggled on, the icon is fully opaque, so the pixel can be compared with the exact colour.
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (pixelIs (snapshot (button), 10, 10, juce::Colour (0xffffb047)));

    IconButton unparsable ("broken", "<svg");
    unparsable.setSize (20, 20);
    EXPECT_EQ (centreAlpha (unparsable), 0);
}

TEST (Widgets, DualIconButtonShowsTheIconOfItsState)
{
    DualIconButton both ("view", testSquareSvg, testSquareSvg);
    both.setSize (20, 20);
    EXPECT_NEAR (centreAlpha (both), 217, 2);
    clickTimes (both, 1);
    // Clears the pressed look the click leaves behind, which would otherwise brighten the icon.
    both.setState (juce::Button::buttonNormal);
    EXPECT_NEAR (centreAlpha (both), 217, 2) << "toggled on does not brighten";
    both.setState (juce::Button::buttonOver);
    EXPECT_NEAR (centreAlpha (both), 230, 2);

    DualIconButton offOnly ("view", testSquareSvg, nullptr);
    offOnly.setSize (20, 20);
    EXPECT_NEAR (centreAlpha (offOnly), 217, 2);
    offOnly.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (centreAlpha (offOnly), 0) << "missing on-icon draws nothing";
}

TEST (Widgets, MoreButtonIsAPillWithThreeDots)
{
    kestro::gui::LookAndFeel_Dark dark;
    MoreButton more;
    more.setLookAndFeel (&dark);
    EXPECT_EQ (more.getName(), "more");

    more.setSize (52, 26);
    auto image = snapshot (more);
    // w = 50, h = 24: dots 3 px square at x centres 15, 26 and 37 on row 13, black at alpha 230
    // over the pill's alpha 191: 1 - 0.1 x 0.25 = 0.975 opaque.
    for (const int x : { 15, 26, 37 })
        EXPECT_TRUE (pixelIs (image, x, 13, juce::Colour (0xf9010101), 3)) << x;
    // Between the dots: the window colour at alpha 191.
    EXPECT_TRUE (pixelIs (image, 20, 13, juce::Colour (0xbf1a1a1a), 3));

    // Too low for a pill: the dots are still 3 px square.
    more.setSize (40, 2);
    image = snapshot (more);
    // The limit of 200 lies above the pill's own alpha of 191, so only a dot can pass. Both rows
    // of the 2-pixel height are looked at.
    EXPECT_GT (image.getPixelAt (20, 0).getAlpha(), 200);
    EXPECT_GT (image.getPixelAt (20, 1).getAlpha(), 200);
    more.setLookAndFeel (nullptr);
}

std::unique_ptr<juce::Drawable> square (juce::Colour colour)
{
    auto rect = std::make_unique<juce::DrawableRectangle>();
    rect->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 20, 20)));
    rect->setFill (colour);
    return rect;
}

TEST (Widgets, DrawableButtonFallsBackToNormalOnWhenDownSlotsAreEmpty)
{
    kestro::gui::DrawableButton button ("browse", juce::DrawableButton::ImageStretched);
    button.normal.drawable = square (juce::Colours::blue);
    button.normalOn.drawable = square (juce::Colours::red);
    // The slots are plain members, so the button takes up a new drawable only when updateImages()
    // is called.
    button.updateImages();
    button.setSize (20, 20);

    EXPECT_TRUE (pixelIs (snapshot (button), 10, 10, juce::Colours::blue));

    button.setState (juce::Button::buttonDown);
    // The button is not toggled, yet the empty down slot shows the red normalOn image and not the
    // blue one.
    EXPECT_TRUE (pixelIs (snapshot (button), 10, 10, juce::Colours::red));

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (pixelIs (snapshot (button), 10, 10, juce::Colours::red));

    // A filled down slot is used as it is.
    button.down.drawable = square (juce::Colours::green);
    button.updateImages();
    button.setToggleState (false, juce::dontSendNotification);
    button.setState (juce::Button::buttonDown);
    EXPECT_TRUE (pixelIs (snapshot (button), 10, 10, juce::Colours::green));
}

TEST (Widgets, TranslucentOverlayDimsWhatIsBehindIt)
{
    kestro::gui::TranslucentOverlay overlay;
    overlay.setSize (100, 100);

    // Defaults: 40 % black with 33 px corners; the corner pixel stays clear.
    auto image = snapshotOn (overlay, juce::Colours::white);
    // White under 40 % black keeps 0.6 x 255 = 153, which is 0x99.
    EXPECT_TRUE (pixelIs (image, 50, 50, juce::Colour (0xff999999)));
    EXPECT_TRUE (pixelIs (image, 0, 0, juce::Colours::white));

    // As dialogs use it: half black, square corners.
    overlay.setOpacity (0.5f);
    overlay.setCornerSize (0.0f);
    image = snapshotOn (overlay, juce::Colour (0xff1a1a1a));
    // Half of 0x1a (26) is 13, or 0x0d. With square corners the corner pixel is dimmed just like
    // the centre.
    EXPECT_TRUE (pixelIs (image, 50, 50, juce::Colour (0xff0d0d0d)));
    EXPECT_TRUE (pixelIs (image, 0, 0, juce::Colour (0xff0d0d0d)));
}
} // namespace
