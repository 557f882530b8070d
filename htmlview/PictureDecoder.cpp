/*
 * Picks a decoder from the leading bytes: PNG first, then JPEG, and whatever is left goes to the
 * GIF decoder, which gets no atLeast and so cannot reduce.
 */
#include "htmlview/PictureDecoder.h"

#include "htmlview/GifDecoder.h"
#include "htmlview/JpegDecoder.h"
#include "htmlview/PngDecoder.h"

namespace juce_litehtml
{
juce::Image PictureDecoder::decode (const void* data, size_t size, int maxSide, juce::Point<int> atLeast)
{
    if (PngDecoder::hasSignature (data, size))
        return PngDecoder::decode (data, size, maxSide, atLeast);

    if (JpegDecoder::hasSignature (data, size))
        return JpegDecoder::decode (data, size, maxSide, atLeast);

    return GifDecoder::decode (data, size, maxSide);
}
} // namespace juce_litehtml
