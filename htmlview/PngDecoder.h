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
*/
struct PngDecoder
{
    /** The signature JUCE's readers also go by: "PNG" after the first byte. */
    static bool hasSignature (const void* data, size_t size);

    /** The picture, or an invalid image when the bytes are damaged, cut short or too large. */
    static juce::Image decode (const void* data, size_t size, int maxSide);

    /** The most one ancillary chunk (text, profiles) may unpack to. */
    static constexpr size_t maxChunkBytes = 8u * 1024u * 1024u;
};
} // namespace juce_litehtml
