#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <gtest/gtest.h>

namespace kestro::test
{
/** The component painted off-screen into an ARGB image on a transparent ground (no display needed). */
juce::Image snapshot (juce::Component& component);

/** The same on an opaque ground of the given colour, for translucent drawing. */
juce::Image snapshotOn (juce::Component& component, juce::Colour ground);

/** Whether the pixel at (x, y) is the expected ARGB within tol per channel. */
::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tol = 2);

/** Whether any pixel in the area is the colour within tol per channel. */
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tol = 8);

/** Pixels in the area for which the predicate holds. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate);

/** A folder of the one tree of pictures that tests and galleries write for people to look at
    (<build>/pictures/<path>), made when missing. */
juce::File picturesFolder (const juce::String& path);

/** Writes the image as PNG into the pictures' tests/<folder>/; returns the file. */
juce::File saveTestPicture (const juce::Image& image, const juce::String& folder, const juce::String& fileName);

/** Fails the calling test (never skips) when the pinned Funnel fonts are not installed. */
::testing::AssertionResult funnelFontsInstalled();
} // namespace kestro::test
