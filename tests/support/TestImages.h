#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestro::test
{
/** Encoders for picture fixtures, through the same libraries the program decodes with. */
struct TestImages
{
    /** w x h: the left half red at the given alpha (255: opaque), the right half opaque green. */
    static juce::Image makeSplitPicture (int width, int height, juce::uint8 leftAlpha);

    /** A smooth picture with a few shapes, for the demo catalog's tiles. */
    static juce::Image makeTilePicture (int width, int height, juce::Colour base, bool withAlpha);

    /** Near-lossless 4:4:4 AVIF; the alpha plane is kept when the picture has one. */
    static juce::MemoryBlock encodeAvif (const juce::Image& image, int speed = 8);
    /** WebP from unpremultiplied pixels: with alpha for ARGB pictures, without for RGB. */
    static juce::MemoryBlock encodeWebP (const juce::Image& image, bool lossless, float quality = 95.0f);
    static juce::MemoryBlock encodePng (const juce::Image& image);
    static juce::MemoryBlock encodeJpeg (const juce::Image& image);
};
} // namespace kestro::test
