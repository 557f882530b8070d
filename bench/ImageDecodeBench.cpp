// Decodes the same 4096 x 4096 AVIF and WebP pictures with the tile picture decoder and with the
// bare libraries called directly in this process (libavif into BGRA, libwebp's BGRA decoder),
// each from bytes in memory into pixels in memory, and prints the median time of each and their
// ratio (ours / bare; below 1 is faster). The order of the two rotates every round.
//
//   bench_ImageDecodeBench [rounds=7]

#include "app/ImageLibrary.h"
#include "support/TestImages.h"

#include <avif/avif.h>
#include <webp/decode.h>

#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using kestro::bench::median;

namespace
{
/** A busy 4096 x 4096 picture: gradients, circles and noise, so the encoders have detail to keep. */
juce::Image makePicture()
{
    constexpr int side = 4096;
    juce::Image image (juce::Image::RGB, side, side, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203a8f), 0, 0, juce::Colour (0xffd8823d), side, side, false));
    g.fillAll();

    juce::Random random (42);

    for (int i = 0; i < 400; ++i)
    {
        g.setColour (juce::Colour (random.nextInt()).withAlpha (0.4f));
        const auto r = 20.0f + random.nextFloat() * 300.0f;
        g.fillEllipse (random.nextFloat() * side, random.nextFloat() * side, r, r);
    }

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < side; y += 3)
        for (int x = (y * 7) % 5; x < side; x += 5)
            pixels.setPixelColour (x, y, pixels.getPixelColour (x, y).brighter (random.nextFloat() * 0.3f));

    return image;
}

/** libavif as its own documentation shows it: read, then convert to 8-bit BGRA on one thread. */
int bareAvif (const juce::MemoryBlock& data)
{
    auto* decoder = avifDecoderCreate();
    decoder->maxThreads = 1;
    int width = 0;

    if (avifDecoderSetIOMemory (decoder, static_cast<const uint8_t*> (data.getData()), data.getSize()) == AVIF_RESULT_OK
        && avifDecoderParse (decoder) == AVIF_RESULT_OK && avifDecoderNextImage (decoder) == AVIF_RESULT_OK)
    {
        avifRGBImage rgb;
        avifRGBImageSetDefaults (&rgb, decoder->image);
        rgb.format = AVIF_RGB_FORMAT_BGRA;
        rgb.depth = 8;

        avifRGBImageAllocatePixels (&rgb);

        if (rgb.pixels != nullptr)
        {
            if (avifImageYUVToRGB (decoder->image, &rgb) == AVIF_RESULT_OK)
                width = (int) rgb.width;

            avifRGBImageFreePixels (&rgb);
        }
    }

    avifDecoderDestroy (decoder);
    return width;
}

int bareWebP (const juce::MemoryBlock& data)
{
    int width = 0, height = 0;
    auto* pixels = WebPDecodeBGRA (static_cast<const uint8_t*> (data.getData()), data.getSize(), &width, &height);
    WebPFree (pixels);
    return pixels != nullptr ? width : 0;
}

struct Figures
{
    double ours, bare;
};

double timeDecodeMs (const std::function<int()>& decode, int expectedWidth, bool& ok)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto width = decode();
    const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
    ok = ok && width == expectedWidth;
    return ms;
}

bool measure (const juce::MemoryBlock& data, const std::function<int()>& bare, int rounds, Figures& figures)
{
    std::vector<double> ours, theirs;
    bool ok = true;
    const auto decodeOurs = [&]
    { return ImageLibrary::decodeImage (data).getWidth(); };

    for (int round = 0; round < rounds && ok; ++round)
    {
        if (round % 2 == 0)
        {
            ours.push_back (timeDecodeMs (decodeOurs, 4096, ok));
            theirs.push_back (timeDecodeMs (bare, 4096, ok));
        }
        else
        {
            theirs.push_back (timeDecodeMs (bare, 4096, ok));
            ours.push_back (timeDecodeMs (decodeOurs, 4096, ok));
        }
    }

    figures = { median (ours), median (theirs) };
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 7;
    juce::ScopedJuceInitialiser_GUI juce;
    using kestro::test::TestImages;

    std::printf ("encoding the inputs...\n");
    std::fflush (stdout);
    const auto picture = makePicture();
    const auto avif = TestImages::encodeAvif (picture, 8);
    const auto webp = TestImages::encodeWebP (picture, false, 80.0f);

    Figures avifFigures {}, webpFigures {};

    if (! measure (
            avif, [&]
            { return bareAvif (avif); },
            rounds,
            avifFigures)
        || ! measure (
            webp, [&]
            { return bareWebP (webp); },
            rounds,
            webpFigures))
    {
        std::fprintf (stderr, "a decoder failed\n");
        return 1;
    }

    std::printf ("4096 x 4096, %d rounds, median milliseconds, both in this process from memory to memory\n", rounds);
    std::printf ("AVIF: ours %.1f, bare libavif %.1f, ratio ours/bare %.2f\n", avifFigures.ours, avifFigures.bare, avifFigures.ours / avifFigures.bare);
    std::printf ("WebP: ours %.1f, bare libwebp %.1f, ratio ours/bare %.2f\n", webpFigures.ours, webpFigures.bare, webpFigures.ours / webpFigures.bare);
    return 0;
}
