#include "htmlview/PngDecoder.h"

#include "htmlview/PictureDecoder.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace juce_litehtml
{
namespace
{
    struct PngSource
    {
        const unsigned char* data;
        size_t size;
        size_t position = 0;
    };

    void readPngBytes (png_structp png, png_bytep destination, size_t count)
    {
        auto& source = *static_cast<PngSource*> (png_get_io_ptr (png));

        if (count > source.size - source.position)
            png_error (png, "cut short");

        std::memcpy (destination, source.data + source.position, count);
        source.position += count;
    }

    [[noreturn]] void jumpBackFromPng (png_structp png, png_const_charp) { png_longjmp (png, 1); }

    void ignorePngWarning (png_structp, png_const_charp) {}

    /** What outlives a failed read: the picture and its row pointers, owned by the caller. */
    struct PngTarget
    {
        juce::Image image;
        std::unique_ptr<juce::Image::BitmapData> pixels;
        std::vector<png_bytep> rows;

        void allocate (int width, int height, bool alpha)
        {
            image = juce::Image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
            pixels = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::readWrite);
            rows.resize ((size_t) height);

            for (int y = 0; y < height; ++y)
                rows[(size_t) y] = pixels->getLinePointer (y);
        }
    };

    /** Every libpng call that can fail runs here, below the setjmp its errors return to. Nothing
        in this frame has a destructor, so the jump leaves no clean-up undone. */
    bool readPngInto (png_structp png, png_infop info, int maxSide, PngTarget& target)
    {
        if (setjmp (png_jmpbuf (png)))
            return false;

        png_set_user_limits (png, (png_uint_32) maxSide, (png_uint_32) maxSide);
        png_set_chunk_malloc_max (png, PngDecoder::maxChunkBytes);
        png_read_info (png, info);

        const auto width = (int) png_get_image_width (png, info);
        const auto height = (int) png_get_image_height (png, info);
        const auto colourType = png_get_color_type (png, info);

        if (! PictureDecoder::fitsWithin (width, height, maxSide))
            return false;

        const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

        png_set_strip_16 (png);
        png_set_expand (png); // palettes, small grey depths and tRNS to 8-bit channels
        png_set_gray_to_rgb (png);
        png_set_bgr (png); // JUCE's pixels sit in memory as b, g, r(, a)
        png_set_interlace_handling (png);

        target.allocate (width, height, alpha);

        if (target.pixels->pixelStride == 4)
            png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);

        png_read_update_info (png, info);

        if (png_get_rowbytes (png, info) != (size_t) width * (size_t) target.pixels->pixelStride)
            return false;

        png_read_image (png, target.rows.data());
        png_read_end (png, nullptr);
        return true;
    }
} // namespace

bool PngDecoder::hasSignature (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    return data != nullptr && size >= 4 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

juce::Image PngDecoder::decode (const void* data, size_t size, int maxSide)
{
    if (! hasSignature (data, size))
        return {};

    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, jumpBackFromPng, ignorePngWarning);
    auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;

    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return {};
    }

    PngSource source { static_cast<const unsigned char*> (data), size };
    png_set_read_fn (png, &source, readPngBytes);

    PngTarget target;
    const bool read = readPngInto (png, info, maxSide, target);
    png_destroy_read_struct (&png, &info, nullptr);

    if (! read)
        return {};

    if (target.image.getFormat() == juce::Image::ARGB)
    {
        auto& pixels = *target.pixels;

        for (int y = 0; y < pixels.height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

            for (int x = 0; x < pixels.width; ++x)
                pixel[x].premultiply();
        }
    }

    target.pixels.reset();
    return target.image;
}
} // namespace juce_litehtml
