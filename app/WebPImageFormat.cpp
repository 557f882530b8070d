/*
 * Recognises, reads and writes WebP pictures by handing JUCE pixel memory to libwebp. Reading
 * pulls the rest of the stream into one block, checks the header for size limits, then lets
 * libwebp write straight into the new image. Writing picks an encoder by pixel format and by the
 * lossless flag, and copies its result to the stream. The output buffer of an encoder belongs to
 * libwebp and is released here on success and failure alike.
 */
#include "app/WebPImageFormat.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>

bool WebPImageFormat::hasSignature (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // The length test comes first, so a shorter block is refused before its bytes are read. Bytes
    // 4 to 7 hold the RIFF chunk's length and are not compared.
    return size >= 12 && std::memcmp (bytes, "RIFF", 4) == 0 && std::memcmp (bytes + 8, "WEBP", 4) == 0;
}

juce::String WebPImageFormat::getFormatName()
{
    return "WebP";
}

bool WebPImageFormat::canUnderstand (juce::InputStream& input)
{
    char header[12] {};
    // The read moves the stream on and nothing here moves it back. A stream shorter than 12 bytes
    // answers false.
    return input.read (header, 12) == 12 && hasSignature (header, 12);
}

bool WebPImageFormat::usesFileExtension (const juce::File& possibleFile)
{
    return possibleFile.hasFileExtension ("webp");
}

juce::Image WebPImageFormat::decodeImage (juce::InputStream& input)
{
    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data);
    return decode (data.getData(), data.getSize());
}

juce::Image WebPImageFormat::decode (const void* data, size_t size, juce::Point<int> atLeast)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    WebPBitstreamFeatures features;

    if (data == nullptr || WebPGetFeatures (bytes, size, &features) != VP8_STATUS_OK
        || features.width < 1 || features.height < 1 || features.width > maxSide || features.height > maxSide)
        return {};

    // Asked for less, libwebp scales while it decodes: the whole picture is never held.
    auto width = features.width, height = features.height;
    // The larger ratio wins, so that both sides still cover the request: 1000 x 800 for at least
    // 200 x 200 gives max (0.2, 0.25) = 0.25, hence 250 x 200. Without a request the scale stays
    // 1.
    const auto scale = atLeast.x > 0 && atLeast.y > 0 ? juce::jmax ((double) atLeast.x / width, (double) atLeast.y / height) : 1.0;
    const bool scaled = scale < 0.5;

    if (scaled)
    {
        // Rounding up keeps a side from falling short, and the limits catch floating-point error.
        // A scale under 0.5 means each requested side is below the real one, so the lower limit
        // stays under the upper.
        width = juce::jlimit (atLeast.x, width, (int) std::ceil (width * scale));
        height = juce::jlimit (atLeast.y, height, (int) std::ceil (height * scale));
    }

    juce::Image image (features.has_alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // JUCE may hand out ARGB storage for an RGB request, so the layout is read back from the
    // bitmap; ARGB pixels are premultiplied, hence bgrA rather than BGRA.
    WebPDecoderConfig config;
    // This resets the whole configuration, so it has to come before the fields are filled in.
    WebPInitDecoderConfig (&config);
    config.options.use_scaling = scaled ? 1 : 0;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
    config.output.colorspace = pixels.pixelFormat == juce::Image::ARGB ? MODE_bgrA : MODE_BGR;
    // With external memory libwebp decodes into the image's own rows and allocates no output of
    // its own; the stride and size below tell it where those rows lie and end.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data;
    config.output.u.RGBA.stride = pixels.lineStride;
    config.output.u.RGBA.size = (size_t) pixels.lineStride * (size_t) pixels.height;

    // A header that reads over data that doesn't decode leaves the cleared picture, as before.
    WebPDecode (bytes, size, &config);
    WebPFreeDecBuffer (&config.output);
    return image;
}

bool WebPImageFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream)
{
    if (! sourceImage.isValid())
        return false;

    const juce::Image::BitmapData pixels (sourceImage, juce::Image::BitmapData::readOnly);
    const auto format = pixels.pixelFormat;

    if (format != juce::Image::ARGB && format != juce::Image::RGB)
        return false;

    uint8_t* output = nullptr;
    size_t size = 0;
    const auto w = pixels.width, h = pixels.height, stride = pixels.lineStride;

    if (format == juce::Image::ARGB)
    {
        // The encoders take unpremultiplied BGRA.
        juce::HeapBlock<uint8_t> plain ((size_t) w * (size_t) h * 4);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                auto c = pixels.getPixelColour (x, y);
                // The offset is computed in size_t so that a large picture can't overflow int.
                // With w = 10, the pixel x = 3, y = 2 starts at (20 + 3) * 4 = 92.
                auto* p = plain + ((size_t) y * (size_t) w + (size_t) x) * 4;
                p[0] = c.getBlue();
                p[1] = c.getGreen();
                p[2] = c.getRed();
                p[3] = c.getAlpha();
            }

        size = lossless ? WebPEncodeLosslessBGRA (plain, w, h, w * 4, &output)
                        : WebPEncodeBGRA (plain, w, h, w * 4, quality, &output);
    }
    else
    {
        // RGB has no alpha to undo, so the rows go in without a copy, and the bitmap's own stride
        // covers any padding between them.
        size = lossless ? WebPEncodeLosslessBGR (pixels.data, w, h, stride, &output)
                        : WebPEncodeBGR (pixels.data, w, h, stride, quality, &output);
    }

    // The encoders report failure as size 0; output began as null, which WebPFree accepts.
    if (output == nullptr || size == 0)
    {
        WebPFree (output);
        return false;
    }

    const auto written = destStream.write (output, size);
    WebPFree (output);
    return written;
}
