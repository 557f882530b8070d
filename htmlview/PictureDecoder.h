#pragma once

#include <juce_graphics/juce_graphics.h>

namespace juce_litehtml
{
/** PNG, JPEG and GIF pictures, each through a decoder that checks the sides before it allocates
    and survives damaged bytes: the HTML view's pictures and the catalog's tile pictures.

    The format is recognised by its first bytes, in the order JUCE's readers are asked.
*/
struct PictureDecoder
{
    /** The picture; an invalid image when the bytes are no PNG, JPEG or GIF, are damaged, or a
        side is 0 or over maxSide. atLeast, when set, lets a JPEG or a PNG decode at a reduced scale
        that still covers that size. */
    static juce::Image decode (const void* data, size_t size, int maxSide, juce::Point<int> atLeast = {});

    /** True when both sides are at least 1 and at most maxSide: checked before any allocation. */
    static bool fitsWithin (int width, int height, int maxSide) noexcept
    {
        return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide;
    }
};
} // namespace juce_litehtml
