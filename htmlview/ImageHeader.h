#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace juce_litehtml
{
/** The size a picture's header claims, read without decoding it, for the formats whose JUCE
    readers allocate whatever the header says: PNG, JPEG and GIF.

    Used before every such decode (the HTML view's pictures and the catalog's tile pictures), so
    that a few bytes claiming a huge picture are refused before any pixel memory is taken.
*/
struct ImageHeader
{
    enum class Format
    {
        other,
        png,
        jpeg,
        gif
    };

    Format format = Format::other;
    /** The largest side the reader would allocate, when the header could be read. */
    std::optional<juce::Point<int>> size;

    /** Recognises the format as JUCE's readers do (by their first bytes) and reads the size: PNG's
        header chunk, JPEG's frame header, GIF's screen and first image descriptor (the larger of
        each side, since the reader allocates the image descriptor's). */
    static ImageHeader read (const void* data, size_t numBytes);

    /** False for a PNG, JPEG or GIF whose header is unreadable or claims a side of 0 or more than
        maxSide; true otherwise (other formats are left to their own decoders' checks). */
    static bool isWithin (const void* data, size_t numBytes, int maxSide);
};
} // namespace juce_litehtml
