/*
 * Paints widgets through the look-and-feels into images and compares single pixels and pixel
 * counts with positions worked out by hand. Toggles and tabs are painted as whole components by
 * snapshot, while the progress bars and the combo box are drawn by calling the look-and-feel's own
 * draw method on a cleared image, where alpha 0 means that nothing was drawn. A component does not
 * own its look-and-feel, so each test sets it back to nullptr before either object goes.
 */
#include "gui/look/ColourIds.h"
#include "gui/look/FilterHeaderLookAndFeel.h"
#include "gui/look/Fonts.h"
#include "gui/look/LookAndFeel_Light.h"
#include "gui/widgets/TextButton.h"
#include "support/PixelProbes.h"

#include <gtest/gtest.h>

using kestro::test::anyPixelNear;
using kestro::test::countPixels;
using kestro::test::pixelIs;
using kestro::test::snapshot;

namespace
{
// Accent is what the dark look-and-feel must use for the filled part of a progress track,
// background for the rest of it. The tab test also hands accent to the tab as its outline colour.
const juce::Colour accent (0xffffb047);
const juce::Colour background (0xff1a1a1a);

TEST (LookAndFeelDrawing, ToggleIsATickBoxOnly)
{
    struct Case
    {
        int height;
        bool ticked, enabled;
        // The box is centred in the height: a 30-high toggle has a 20-pixel box at (30 - 20) / 2 =
        // 5, a 10-high one a 6-pixel box at (10 - 6) / 2 = 2.
        int boxY, boxSide;
        bool tickDrawn;
        juce::uint32 tickColour;
    };

    // Light look-and-feel: tick black, disabled tick and box outline grey.
    const Case cases[] = {
        { 30, false, true, 5, 20, false, 0 },
        { 30, true, true, 5, 20, true, 0xff000000 },
        { 30, true, false, 5, 20, true, 0xff808080 },
        { 10, false, true, 2, 6, false, 0 },
    };

    kestro::gui::LookAndFeel_Light light;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.height) + (c.ticked ? " ticked" : "") + (c.enabled ? "" : " disabled"));
        juce::ToggleButton toggle ("Install AAX");
        toggle.setLookAndFeel (&light);
        toggle.setSize (200, c.height);
        toggle.setToggleState (c.ticked, juce::dontSendNotification);
        toggle.setEnabled (c.enabled);
        const auto image = snapshot (toggle);
        toggle.setLookAndFeel (nullptr);

        // One-pixel box outline at x = 4 and its far edge; nothing of the button's text to its right.
        EXPECT_TRUE (pixelIs (image, 4, c.boxY + c.boxSide / 2, juce::Colour (0xff808080)));
        EXPECT_TRUE (pixelIs (image, 4 + c.boxSide - 1, c.boxY + c.boxSide / 2, juce::Colour (0xff808080)));
        EXPECT_EQ (countPixels (image, { 4 + c.boxSide + 1, 0, 200, c.height }, [] (juce::Colour p)
                                { return p.getAlpha() != 0; }),
                   0);

        // Inside the outline: for a 30-high toggle this is 12 by 10 pixels from (8, 10), clear of
        // the box's edges at x = 4 and x = 23.
        const juce::Rectangle<int> tickArea (8, c.boxY + 5, c.boxSide - 8, c.boxSide - 10);

        if (c.tickDrawn)
            EXPECT_TRUE (anyPixelNear (image, tickArea, juce::Colour (c.tickColour), 2));
        else
            EXPECT_EQ (countPixels (image, tickArea, [] (juce::Colour p)
                                    { return p.getAlpha() != 0; }),
                       0);
    }
}

TEST (LookAndFeelDrawing, LinearProgressIsABottomTrack)
{
    struct Case
    {
        double progress;
        // Half of 200 columns is 0 to 99, hence 99 for 0.5. A progress below 0 is JUCE's sign for
        // an unknown amount and must leave the track unfilled.
        int lastOrangeColumn; // -1: none
    };

    const Case cases[] = { { -1.0, -1 }, { 0.0, -1 }, { 0.5, 99 }, { 1.0, 199 } };

    kestro::gui::LookAndFeel_Dark dark;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&dark);
    bar.setSize (200, 40);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        juce::Image image (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
        {
            // The context lives in its own block, so that drawing has ended before the pixels are
            // read.
            juce::Graphics g (image);
            dark.drawProgressBar (g, bar, 200, 40, c.progress, {});
        }

        // The track is the bottom tenth (rows 36 to 39); above it nothing is drawn.
        EXPECT_TRUE (pixelIs (image, 100, 20, juce::Colours::transparentBlack));
        // Columns 99 and 100 lie on either side of the half-full edge, so a fill that is one pixel
        // off fails.
        for (int x : { 0, 50, 99, 100, 150, 199 })
            EXPECT_TRUE (pixelIs (image, x, 38, x <= c.lastOrangeColumn ? accent : background)) << x;
    }

    bar.setLookAndFeel (nullptr);
}

TEST (LookAndFeelDrawing, SquareProgressBarIsDrawnTheJuceWay)
{
    kestro::gui::LookAndFeel_Dark dark;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&dark);
    bar.setSize (40, 40);

    juce::Image image (juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        dark.drawProgressBar (g, bar, 40, 40, 0.5, {});
    }

    // A ring, not a bottom track: the bottom-left corner, orange on a half-full track, stays empty.
    EXPECT_EQ (image.getPixelAt (2, 38).getAlpha(), 0);
    EXPECT_TRUE (anyPixelNear (image, image.getBounds(), accent, 30));
    bar.setLookAndFeel (nullptr);
}

TEST (LookAndFeelDrawing, FilterTabsAreRightAlignedTextWithAnUnderlineAsWideAsIt)
{
    // The widths below depend on the font, so the test stops here without the right ones.
    ASSERT_TRUE (kestro::test::funnelFontsInstalled());
    kestro::gui::FilterHeaderLookAndFeel header;

    for (const bool selected : { false, true })
    {
        SCOPED_TRACE (selected ? "selected" : "not selected");
        kestro::gui::TextButton tab ("Installed", nullptr);
        tab.setColour (kestro::gui::kestro_textButton_outlineColourId, accent);
        tab.setLookAndFeel (&header);
        tab.setSize (200, 30);
        tab.setToggleState (selected, juce::dontSendNotification);
        const auto image = snapshot (tab);

        // Measured in the font the look-and-feel gives this tab at this height, so the expected
        // underline follows the font and not a fixed number.
        const auto textWidth = kestro::gui::getTextWidthCeil (header.getTextButtonFont (tab, 30), "Installed");
        tab.setLookAndFeel (nullptr);

        EXPECT_TRUE (anyPixelNear (image, { 0, 0, 200, 28 }, selected ? juce::Colours::white : juce::Colour (0xffcccccc), 4));
        // The margin of 60 is wider than the 51 per channel between white and the unselected
        // cccccc.
        EXPECT_FALSE (anyPixelNear (image, { 0, 0, 200 - textWidth - 2, 30 }, juce::Colours::white, 60)) << "text not right-aligned";

        const auto underline = countPixels (image, { 0, 28, 200, 2 }, [] (juce::Colour p)
                                            { return p == accent; });
        // The underline fills both bottom rows under the text: a text 70 pixels wide gives 140
        // accent pixels.
        EXPECT_EQ (underline, selected ? 2 * textWidth : 0);

        if (selected)
        {
            // The underline starts exactly at the text's left edge, and the column before it is
            // free.
            EXPECT_TRUE (pixelIs (image, 200 - textWidth, 29, accent));
            EXPECT_FALSE (pixelIs (image, 199 - textWidth, 29, accent));
        }
    }
}

TEST (LookAndFeelDrawing, DisabledComboBoxArrowIsFaint)
{
    kestro::gui::LookAndFeel_Dark dark;

    for (const bool enabled : { true, false })
    {
        juce::ComboBox box;
        box.setLookAndFeel (&dark);
        box.setSize (200, 40);
        box.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            dark.drawComboBox (g, 200, 40, false, 0, 0, 200, 40, box);
        }
        box.setLookAndFeel (nullptr);

        // Arrow: i = 14, x0 = 200 - 32 - 20 + 14 = 162, 12 high; its centre column at 171, row 18.
        const auto alpha = image.getPixelAt (171, 18).getAlpha();
        // 51 is a fifth of 255. The outline checked next keeps its full grey in both states.
        EXPECT_NEAR (alpha, enabled ? 255 : 51, 2);
        EXPECT_TRUE (pixelIs (image, 100, 0, juce::Colour (0xff808080)));
    }
}
} // namespace
