#pragma once

#include <juce_graphics/juce_graphics.h>

/** WebP pictures through libwebp, as a JUCE image format.

        Decoding writes premultiplied pixels, as JUCE's ARGB images hold them; pictures with a
        side over maxSide are refused before any pixel memory is taken.
    */
class WebPImageFormat : public juce::ImageFileFormat
{
public:
    WebPImageFormat() = default;

    /** Used only when writing: the lossy encoder's quality (0 to 100) and whether to encode
            losslessly instead. */
    float quality = 80.0f;
    bool lossless = false;

    static constexpr int maxSide = 4096;

    juce::String getFormatName() override;
    bool canUnderstand (juce::InputStream& input) override;
    bool usesFileExtension (const juce::File& possibleFile) override;
    juce::Image decodeImage (juce::InputStream& input) override;
    bool writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& destStream) override;

    /** The picture, or invalid when the header does not read or a side is over maxSide. With
            atLeast set, a picture more than twice that size comes back scaled down to cover it,
            its sides kept. */
    static juce::Image decode (const void* data, size_t size, juce::Point<int> atLeast = {});

    /** True when the first 12 bytes carry the RIFF / WEBP signature. */
    static bool hasSignature (const void* data, size_t size);

private:
    JUCE_DECLARE_NON_COPYABLE (WebPImageFormat)
};
