#pragma once

#include <juce_graphics/juce_graphics.h>

namespace juce_litehtml
{
/** The first picture of a GIF, decoded here rather than by JUCE's reader, which allocates the
    size of whatever image descriptor its own walk over the blocks lands on and trusts the code
    sizes and colour indices in the data.

    The image descriptor's sides are checked against maxSide before the pixels are allocated, and
    every size, index and code is checked before it is used. A picture with a transparent colour
    comes back as premultiplied ARGB, the others as RGB; data that ends early leaves the rest of
    the picture cleared, as a browser shows it.
*/
struct GifDecoder
{
    static bool hasSignature (const void* data, size_t size);

    static juce::Image decode (const void* data, size_t size, int maxSide);
};
} // namespace juce_litehtml
