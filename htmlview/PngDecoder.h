#pragma once

#include <juce_graphics/juce_graphics.h>

namespace juce_litehtml
{
/** PNG pictures through libpng, read straight from memory into a JUCE image.

    libpng reports an error by jumping back to the frame that set it up, so that frame must still
    be running when the error comes: here every libpng call that can fail runs below one setjmp in
    the decoding function, which then answers an invalid image. A side of 0 or over maxSide is
    refused before the pixels are allocated; pictures with alpha come back as premultiplied ARGB,
    the others as RGB.

    Asked for a size much smaller than the picture, the decoder reads it row by row (each
    interlace pass as it comes) and averages every block of factor x factor pixels into one as
    the rows arrive, so the whole picture is never held: a 4096 x 4096 picture for a tile takes a
    few hundred KB instead of 64 MiB.
*/
struct PngDecoder
{
    /** The signature JUCE's readers also go by: "PNG" after the first byte. */
    static bool hasSignature (const void* data, size_t size);

    /** The picture, or an invalid image when the bytes are damaged, cut short or too large.
        atLeast, when set, lets the picture come back reduced by a whole factor to no less than
        that size. */
    static juce::Image decode (const void* data, size_t size, int maxSide, juce::Point<int> atLeast = {});

    /** The largest whole factor that still leaves the picture at least atLeast; 1 when unset. */
    static int reductionFor (int width, int height, juce::Point<int> atLeast);

    /** The most one ancillary chunk (text, profiles) may unpack to. */
    static constexpr size_t maxChunkBytes = 8u * 1024u * 1024u;
};
} // namespace juce_litehtml
