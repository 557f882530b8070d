/*
 * Checks that DrawingCache gives the same pixels as drawing directly, draws again only when it
 * must, and keeps within its room. The tests pass their callbacks through drawnOnGround(), which
 * prepares a scaled and shifted context, and judge the result by pixels, by how often a callback
 * ran, or by getNumDrawn().
 */
#include "gui/look/DrawingCache.h"
#include "gui/look/Fonts.h"
#include "support/PixelProbes.h"

#include <gtest/gtest.h>

using kestro::gui::DrawingCache;

namespace
{
// A pill with a see-through fill, an outline and a label: soft edges over what lies below.
void drawPill (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xc0ffb047));
    g.fillRoundedRectangle (0.0f, 0.0f, 61.0f, 23.0f, 11.5f);
    g.setColour (juce::Colour (0xff202020));
    // The 2 wide stroke is centred on a rectangle inset by 1, so it ends exactly at 61 x 23. That
    // is the size given to the cache, and anything painted outside it could be missing from a
    // copy.
    g.drawRoundedRectangle (1.0f, 1.0f, 59.0f, 21.0f, 10.5f, 2.0f);
    g.setFont (kestro::gui::getSansFont().withHeight (14.0f));
    g.drawFittedText ("Install", 6, 4, 49, 15, juce::Justification::centred, 1);
}

juce::Image drawnOnGround (float scale, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, (int) (100 * scale), (int) (40 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (juce::Colour (0xff3060a0));
    // The shift follows the scale, so it counts in scaled units: at scale 2 the drawing starts at
    // pixel (26, 14).
    g.setOrigin (13, 7); // where a component would be
    draw (g);
    return image;
}

TEST (DrawingCache, ACopyGivesTheDrawingsOwnPixels)
{
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        DrawingCache cache;
        const auto direct = drawnOnGround (scale, drawPill);
        const auto made = drawnOnGround (scale, [&] (juce::Graphics& g)
                                         { cache.draw (g, 61, 23, "pill", drawPill); });
        const auto copied = drawnOnGround (scale, [&] (juce::Graphics& g)
                                           { cache.draw (g, 61, 23, "pill", drawPill); });
        // One drawing for two calls proves that `copied` came from the kept image, so the
        // comparison below does test a copy.
        ASSERT_EQ (cache.getNumDrawn(), 1);

        // The tolerance of 2 leaves room for rounding, since see-through pixels are blended in an
        // extra step when they pass through a copy.
        for (const auto* image : { &made, &copied })
            for (int y = 0; y < direct.getHeight(); ++y)
                for (int x = 0; x < direct.getWidth(); ++x)
                    ASSERT_TRUE (kestro::test::pixelIs (*image, x, y, direct.getPixelAt (x, y), 2));
    }
}

TEST (DrawingCache, DrawsOnceForEachKeySizeAndScale)
{
    DrawingCache cache;
    int calls = 0;
    const auto draw = [&] (float scale, int w, const juce::String& key)
    {
        drawnOnGround (scale, [&] (juce::Graphics& g)
                       { cache.draw (g, w, 20, key, [&] (juce::Graphics&)
                                     { ++calls; }); });
    };

    draw (1.0f, 60, "a");
    draw (1.0f, 60, "a");
    EXPECT_EQ (calls, 1);
    // Each of these three calls changes one thing against the first: width, scale or key. Any one
    // of them must be enough to miss the cache.
    draw (1.0f, 61, "a");
    draw (2.0f, 60, "a");
    draw (1.0f, 60, "b");
    EXPECT_EQ (calls, 4);
    EXPECT_EQ (cache.getNumDrawn(), 4);
    draw (1.0f, 61, "a");
    draw (2.0f, 60, "a");
    draw (1.0f, 60, "b");
    EXPECT_EQ (calls, 4);
}

TEST (DrawingCache, LetsTheLeastRecentlyDrawnGoWhenFullAndDrawsTheLargeUnkept)
{
    // Room for four copies of 10 x 10.
    DrawingCache cache (4 * 10 * 10 * 4);
    // At the default side a copy needs 10 * 10 * 4 = 400 bytes of the 1600 available.
    const auto draw = [&] (const juce::String& key, int side = 10)
    {
        drawnOnGround (1.0f, [&] (juce::Graphics& g)
                       { cache.draw (g, side, side, key, [] (juce::Graphics& d)
                                     { d.fillAll (juce::Colours::red); }); });
    };

    for (const auto* key : { "a", "b", "c", "d", "a", "e" }) // "b" goes for "e"
        draw (key);

    // Six calls but five drawings: the second "a" was served from its copy. It also made "a"
    // recent, which left "b" as the oldest when "e" needed room.
    EXPECT_EQ (cache.getNumDrawn(), 5);
    draw ("a");
    draw ("c");
    EXPECT_EQ (cache.getNumDrawn(), 5);
    // "b" was dropped, so it is drawn again and the count rises to 6, whereas "a" and "c" above
    // were still held.
    draw ("b");
    EXPECT_EQ (cache.getNumDrawn(), 6);

    // Larger than a quarter of the room: drawn straight onto the context every time.
    const auto large = drawnOnGround (1.0f, [&] (juce::Graphics& g)
                                      { cache.draw (g, 20, 20, "large", [] (juce::Graphics& d)
                                                    { d.fillAll (juce::Colours::red); }); });
    // A side of 20 needs 1600 bytes, well over the 400 that a quarter of the room allows, so the
    // count stays as it was.
    EXPECT_EQ (cache.getNumDrawn(), 6);
    // The last pixel of the 20 x 20 square at origin (13, 7), which shows that the whole square
    // reached the image.
    EXPECT_TRUE (kestro::test::pixelIs (large, 13 + 19, 7 + 19, juce::Colours::red));
}
} // namespace
