/*
 * Draws small pictures in memory and encodes them to AVIF, WebP, PNG or JPEG bytes. For AVIF and
 * WebP the picture is first flattened into a packed buffer of plain pixels for the C libraries,
 * and its format, ARGB or RGB, decides whether alpha is kept. PNG and JPEG go through JUCE's own
 * writers. A failed AVIF or WebP encode shows as an empty block.
 */
#include "TestImages.h"

#include <avif/avif.h>
#include <webp/encode.h>

#include <vector>

namespace kestro::test
{
namespace
{
    /** Unpremultiplied 8-bit pixels, four bytes each, in the given order of r, g, b, a. */
    std::vector<uint8_t> plainPixels (const juce::Image& image, bool bgr)
    {
        // Rows follow each other without padding, so the callers can give width * 4 as the row
        // stride.
        std::vector<uint8_t> out ((size_t) image.getWidth() * (size_t) image.getHeight() * 4);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        size_t i = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // JUCE stores ARGB pixels premultiplied; getPixelColour undoes that, and gives
                // alpha 255 for an RGB picture.
                const auto c = pixels.getPixelColour (x, y);
                out[i++] = bgr ? c.getBlue() : c.getRed();
                out[i++] = c.getGreen();
                out[i++] = bgr ? c.getRed() : c.getBlue();
                out[i++] = c.getAlpha();
            }

        return out;
    }
} // namespace

juce::Image TestImages::makeSplitPicture (int width, int height, juce::uint8 leftAlpha)
{
    // Only 255 picks RGB, which later makes the AVIF and WebP encoders leave the alpha out.
    juce::Image image (leftAlpha == 255 ? juce::Image::RGB : juce::Image::ARGB, width, height, true);
    image.clear ({ 0, 0, width / 2, height }, juce::Colour ((juce::uint8) 255, (juce::uint8) 0, (juce::uint8) 0, leftAlpha));
    // The right half takes the remainder, so an odd width leaves no gap: width 5 gives 2 red
    // columns and 3 green ones.
    image.clear ({ width / 2, 0, width - width / 2, height }, juce::Colour (0, 255, 0));
    return image;
}

juce::Image TestImages::makeTilePicture (int width, int height, juce::Colour base, bool withAlpha)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    const auto w = (float) width, h = (float) height;

    g.setGradientFill (juce::ColourGradient (base.brighter (0.6f), 0, 0, base.darker (0.8f), w, h, false));

    // The image starts out cleared, so the corners outside the rounded shape stay fully
    // transparent.
    if (withAlpha)
        g.fillRoundedRectangle (0, 0, w, h, juce::jmin (w, h) * 0.2f);
    else
        g.fillAll();

    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillEllipse (w * 0.55f, h * 0.15f, w * 0.35f, w * 0.35f);
    g.setColour (juce::Colours::black.withAlpha (0.3f));

    // Six bars share a top edge at 0.55 h and grow from 0.10 h to 0.35 h, so the tallest ends at
    // 0.90 h. The last one ends at 0.49 w, left of the ellipse.
    for (int i = 0; i < 6; ++i)
        g.fillRect (w * (0.1f + 0.07f * (float) i), h * 0.55f, w * 0.04f, h * (0.1f + 0.05f * (float) i));

    return image;
}

juce::MemoryBlock TestImages::encodeAvif (const juce::Image& image, int speed)
{
    const bool alpha = image.getFormat() == juce::Image::ARGB;
    auto* avif = avifImageCreate ((uint32_t) image.getWidth(), (uint32_t) image.getHeight(), 8, AVIF_PIXEL_FORMAT_YUV444);
    auto plain = plainPixels (image, true);

    avifRGBImage rgb;
    avifRGBImageSetDefaults (&rgb, avif);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    // Only the pointer is handed over, so `plain` has to stay alive until the conversion to YUV is
    // done.
    rgb.pixels = plain.data();
    rgb.rowBytes = (uint32_t) image.getWidth() * 4;
    rgb.ignoreAlpha = alpha ? AVIF_FALSE : AVIF_TRUE;

    juce::MemoryBlock result;

    if (avifImageRGBToYUV (avif, &rgb) == AVIF_RESULT_OK)
    {
        auto* encoder = avifEncoderCreate();
        encoder->maxThreads = 1;
        encoder->speed = speed;
        // Quantizers run from 0 (best) to 63. Colour may rise to 8, while alpha is pinned at 0 to
        // keep its loss lowest.
        encoder->minQuantizer = 0;
        encoder->maxQuantizer = 8;
        encoder->minQuantizerAlpha = 0;
        encoder->maxQuantizerAlpha = 0;

        avifRWData output = AVIF_DATA_EMPTY;

        if (avifEncoderWrite (encoder, avif, &output) == AVIF_RESULT_OK)
            result.append (output.data, output.size);

        // The output starts as AVIF_DATA_EMPTY, so freeing it is also valid when the write failed
        // before filling it.
        avifRWDataFree (&output);
        avifEncoderDestroy (encoder);
    }

    avifImageDestroy (avif);
    return result;
}

juce::MemoryBlock TestImages::encodeWebP (const juce::Image& image, bool lossless, float quality)
{
    const bool alpha = image.getFormat() == juce::Image::ARGB;
    auto plain = plainPixels (image, true);
    const auto w = image.getWidth(), h = image.getHeight();
    uint8_t* output = nullptr;
    size_t size = 0;

    if (alpha)
    {
        size = lossless ? WebPEncodeLosslessBGRA (plain.data(), w, h, w * 4, &output)
                        : WebPEncodeBGRA (plain.data(), w, h, w * 4, quality, &output);
    }
    else
    {
        std::vector<uint8_t> bgr ((size_t) w * (size_t) h * 3);

        // Drops every fourth byte: the second pixel is read from bytes 4 to 6 and lands in bytes 3
        // to 5.
        for (size_t i = 0, j = 0; i < plain.size(); i += 4)
        {
            bgr[j++] = plain[i];
            bgr[j++] = plain[i + 1];
            bgr[j++] = plain[i + 2];
        }

        size = lossless ? WebPEncodeLosslessBGR (bgr.data(), w, h, w * 3, &output)
                        : WebPEncodeBGR (bgr.data(), w, h, w * 3, quality, &output);
    }

    // The block copies the bytes, so the library's buffer can be freed right after. A failed
    // encode reports size 0, which gives an empty block.
    juce::MemoryBlock result (output, size);
    WebPFree (output);
    return result;
}

juce::MemoryBlock TestImages::encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock TestImages::encodeJpeg (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.95f);
    jpeg.writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace kestro::test
