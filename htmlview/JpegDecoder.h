#pragma once

#include <juce_graphics/juce_graphics.h>

namespace juce_litehtml
{
/** JPEG pictures through libjpeg, read straight from memory into an RGB JUCE image.

    libjpeg's errors jump back to a setjmp in the decoding function, which answers an invalid
    image, as it does for a side of 0 or over maxSide (refused before any pixels are allocated),
    for a picture cut short, and for one with more than maxScans scans: every scan of a progressive
    picture is a pass over all of it, so a few bytes a scan could otherwise keep a thread busy for
    a minute. Asked for a smaller size, the picture is decoded at the smallest of libjpeg's
    reduced scales that still covers it.
*/
struct JpegDecoder
{
    static bool hasSignature (const void* data, size_t size);

    /** The picture at full size, or at a reduced scale no smaller than atLeast when that is set;
        an invalid image when the bytes are damaged, cut short or past a bound. */
    static juce::Image decode (const void* data, size_t size, int maxSide, juce::Point<int> atLeast = {});

    /** Real progressive pictures have about ten. */
    static constexpr int maxScans = 64;

    /** The most libjpeg may hold while decoding (a progressive picture keeps all its coefficients). */
    static constexpr long maxMemoryBytes = 160L * 1024L * 1024L;
};
} // namespace juce_litehtml
