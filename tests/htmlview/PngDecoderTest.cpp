// The PNG decoder's reduced reading against its whole reading, over PNGs written by libpng in
// every layout the reduced reading walks differently.

#include "htmlview/PngDecoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

using juce_litehtml::PngDecoder;

namespace
{
/** A PNG of this layout whose samples vary from pixel to pixel, so a pixel read into the wrong
    block shows in the averages. */
struct PngLayout
{
    int width, height;
    int colourType; // PNG_COLOR_TYPE_...
    int bitDepth;
    bool interlaced;
    // Read for palette layouts only.
    bool transparentPaletteEntries = false;

    // Samples per pixel, which with the bit depth sets the length of a row in write.
    int channels() const
    {
        switch (colourType)
        {
            case PNG_COLOR_TYPE_GRAY:
                return 1;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                return 2;
            case PNG_COLOR_TYPE_RGB:
                return 3;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                return 4;
            default:
                return 1; // a palette index
        }
    }

    static int sample (int x, int y, int channel, int maximum)
    {
        // The sum stays within int at the sizes used here: y 202 with channel 3 comes to about
        // 67.6 million. The multiplication is done in uint32, where wrapping is well defined.
        const auto mixed = (juce::uint32) (x * 7919 + y * 104729 + channel * 15485863) * 2654435761u;
        // The low byte is dropped because it is the least mixed, and the remainder brings the
        // value into 0 to maximum, both included.
        return (int) ((mixed >> 8) % (juce::uint32) (maximum + 1));
    }

    juce::MemoryBlock write() const
    {
        juce::MemoryOutputStream out;
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png_create_info_struct (png);

        // libpng passes its output to this callback piece by piece, and the callback finds the
        // stream again through the io pointer, so out has to live until the write struct is
        // destroyed.
        png_set_write_fn (
            png, &out, [] (png_structp p, png_bytep data, size_t size)
            { static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (p))->write (data, size); },
            nullptr);

        png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, bitDepth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

        std::vector<png_color> palette (16);
        std::vector<png_byte> alphas (16);

        for (int i = 0; i < 16; ++i)
        {
            // Every entry differs from the others, so a wrong index changes the colour. The alphas
            // run from 0 for entry 0 to 15 * 17 = 255 for entry 15.
            palette[(size_t) i] = { (png_byte) (i * 16), (png_byte) (255 - i * 9), (png_byte) (i * 5) };
            alphas[(size_t) i] = (png_byte) (i * 17);
        }

        if (colourType == PNG_COLOR_TYPE_PALETTE)
        {
            png_set_PLTE (png, info, palette.data(), 16);

            if (transparentPaletteEntries)
                png_set_tRNS (png, info, alphas.data(), 16, nullptr);
        }

        // Writes the chunks that come before the image data, so the palette and its alphas have to
        // be set by now.
        png_write_info (png, info);

        const auto bytesPerSample = bitDepth == 16 ? 2 : 1;
        // Palette samples are indices and stay within the 16 entries whatever the bit depth; at 8
        // bits the general formula would give indices up to 255, far past the palette.
        const auto maximum = colourType == PNG_COLOR_TYPE_PALETTE ? 15 : (1 << bitDepth) - 1;
        std::vector<png_byte> pixels ((size_t) width * (size_t) height * (size_t) (channels() * bytesPerSample));
        // png_write_image wants a pointer to every row at once, because an interlaced write goes
        // over the picture several times.
        std::vector<png_bytep> rows ((size_t) height);

        for (int y = 0; y < height; ++y)
        {
            auto* row = pixels.data() + (size_t) y * (size_t) width * (size_t) (channels() * bytesPerSample);
            rows[(size_t) y] = row;

            for (int x = 0; x < width; ++x)
                for (int channel = 0; channel < channels(); ++channel)
                {
                    const auto value = sample (x, y, channel, maximum);

                    // PNG stores 16-bit samples high byte first: 0x1234 is written as 0x12, 0x34.
                    if (bitDepth == 16)
                    {
                        *row++ = (png_byte) (value >> 8);
                        *row++ = (png_byte) value;
                    }
                    else
                    {
                        *row++ = (png_byte) value;
                    }
                }
        }

        // Lets libpng pick the pixels of each Adam7 pass out of full rows, so the same rows serve
        // both kinds of layout.
        png_set_interlace_handling (png);
        png_write_image (png, rows.data());
        png_write_end (png, nullptr);
        png_destroy_write_struct (&png, &info);
        return out.getMemoryBlock();
    }
};

/** The whole picture averaged over blocks of factor x factor pixels: what a reduced reading of it
    must come to. */
std::vector<int> blockAverages (const juce::Image& whole, int factor)
{
    const juce::Image::BitmapData pixels (whole, juce::Image::BitmapData::readOnly);
    // Rounded up, so a partial block at the right or bottom edge still gets its own average: 101
    // columns at a factor of 5 give (101 + 4) / 5 = 21 blocks, the last one a single pixel wide.
    const auto outWidth = (pixels.width + factor - 1) / factor, outHeight = (pixels.height + factor - 1) / factor;
    std::vector<int> sums ((size_t) (outWidth * outHeight * 4)), counts ((size_t) (outWidth * outHeight));

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto block = (size_t) ((y / factor) * outWidth + x / factor);
            const auto* pixel = pixels.getPixelPointer (x, y);
            // Counted rather than taken as factor * factor, since edge blocks hold fewer pixels.
            ++counts[block];

            // A format with fewer than four bytes a pixel gets 255 for the rest, so every block
            // yields four values. The bytes are taken as stored; in an ARGB image they are
            // premultiplied, so colour is weighted by alpha.
            for (int channel = 0; channel < 4; ++channel)
                sums[block * 4 + (size_t) channel] += channel < pixels.pixelStride ? pixel[channel] : 255;
        }

    // Rounds to the nearest whole value: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3. Four
    // values in a row share one count, hence i / 4.
    for (size_t i = 0; i < sums.size(); ++i)
        sums[i] = (sums[i] + counts[i / 4] / 2) / counts[i / 4];

    return sums;
}
} // namespace

TEST (PngDecoder, AReducedReadingIsTheWholePictureAveragedOverBlocks)
{
    struct Case
    {
        const char* name;
        PngLayout layout;
        // The size the reduced picture must still cover on both sides.
        juce::Point<int> atLeast;
    };

    // 101 and 37 are primes, so no factor that leaves 20 x 7 divides them and the edge blocks are
    // partial. Adam7's second pass starts at column 4, so a picture three columns wide has no
    // pixel in it.
    const Case cases[] = {
        { "RGB", { 96, 64, PNG_COLOR_TYPE_RGB, 8, false }, { 24, 16 } },
        { "RGB, interlaced", { 96, 64, PNG_COLOR_TYPE_RGB, 8, true }, { 24, 16 } },
        { "RGBA, 16-bit, interlaced", { 80, 48, PNG_COLOR_TYPE_RGB_ALPHA, 16, true }, { 20, 12 } },
        { "palette with transparent entries", { 90, 60, PNG_COLOR_TYPE_PALETTE, 8, false, true }, { 30, 20 } },
        { "palette of 4 bits, interlaced", { 90, 60, PNG_COLOR_TYPE_PALETTE, 4, true }, { 30, 20 } },
        { "grey with alpha", { 64, 64, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false }, { 16, 16 } },
        { "grey of 2 bits, interlaced", { 64, 64, PNG_COLOR_TYPE_GRAY, 2, true }, { 16, 16 } },
        { "odd sides, partial blocks", { 101, 37, PNG_COLOR_TYPE_RGB_ALPHA, 8, false }, { 20, 7 } },
        { "interlaced, three columns: passes without a pixel", { 3, 203, PNG_COLOR_TYPE_RGB, 8, true }, { 1, 40 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto png = c.layout.write();
        const auto whole = PngDecoder::decode (png.getData(), png.getSize(), 4096);
        const auto reduced = PngDecoder::decode (png.getData(), png.getSize(), 4096, c.atLeast);
        const auto factor = PngDecoder::reductionFor (c.layout.width, c.layout.height, c.atLeast);

        ASSERT_TRUE (whole.isValid());
        ASSERT_TRUE (reduced.isValid());
        // With a factor of 1 the two readings would be the same and the comparison would prove
        // nothing.
        ASSERT_GT (factor, 1);
        EXPECT_EQ (reduced.getFormat(), whole.getFormat());
        EXPECT_EQ (reduced.getWidth(), (c.layout.width + factor - 1) / factor);
        EXPECT_EQ (reduced.getHeight(), (c.layout.height + factor - 1) / factor);
        EXPECT_GE (reduced.getWidth(), c.atLeast.x);
        EXPECT_GE (reduced.getHeight(), c.atLeast.y);

        const auto expected = blockAverages (whole, factor);
        // At a factor of 1 each block is one pixel and its average is the pixel itself, which puts
        // the reduced picture in the same flat layout as the expected averages.
        const auto actual = blockAverages (reduced, 1);
        ASSERT_EQ (actual.size(), expected.size());
        int worst = 0;

        for (size_t i = 0; i < actual.size(); ++i)
            worst = juce::jmax (worst, std::abs (actual[i] - expected[i]));

        // One step of slack leaves room for a different rounding of the same average.
        EXPECT_LE (worst, 1) << "every block's average, every channel";
    }
}

// The side with the least room decides: 31 of 60 columns rules out halving, which would leave 30,
// although 10 of 40 rows would allow it. An empty size asks for no reduction, and a size larger
// than the picture does not enlarge it.
TEST (PngDecoder, ASizeTheWholePictureBarelyCoversIsReadWhole)
{
    const auto png = PngLayout { 60, 40, PNG_COLOR_TYPE_RGB, 8, true }.write();

    for (const auto atLeast : { juce::Point<int>(), juce::Point<int> (31, 10), juce::Point<int> (60, 40), juce::Point<int> (200, 200) })
    {
        SCOPED_TRACE (atLeast.toString());
        EXPECT_EQ (PngDecoder::decode (png.getData(), png.getSize(), 4096, atLeast).getBounds(), juce::Rectangle<int> (60, 40));
    }
}
