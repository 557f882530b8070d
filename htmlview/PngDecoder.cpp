/*
 * Turns PNG bytes in memory into a JUCE image through libpng. decode sets up the read struct and
 * calls readPngInto, which reads the header, asks for 8-bit rows and takes one of two paths: rows
 * written straight into the image's memory, or, when the picture is at least twice the wanted size
 * both ways, rows summed into blocks by ReducedPicture. Errors jump back to readPngInto, so
 * whatever needs a destructor lives in decode's frame. Alpha is premultiplied after reading on the
 * direct path, before summing on the reduced one.
 */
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

        // position never passes size, so the subtraction cannot wrap, while position + count
        // might. png_error does not return: the copy runs only when enough bytes are left.
        if (count > source.size - source.position)
            png_error (png, "cut short");

        std::memcpy (destination, source.data + source.position, count);
        source.position += count;
    }

    // libpng needs an error handler that does not return. The message is dropped; the jump lands
    // at the setjmp in readPngInto.
    [[noreturn]] void jumpBackFromPng (png_structp png, png_const_charp) { png_longjmp (png, 1); }

    void ignorePngWarning (png_structp, png_const_charp) {}

    /** A picture read smaller by a whole factor: each block of factor x factor pixels summed,
        premultiplied, as its rows arrive, then averaged. Only one row of the picture is held. */
    struct ReducedPicture
    {
        int width = 0, height = 0, factor = 1;
        bool alpha = false;
        std::vector<png_byte> row; // one decoded row: b, g, r, a
        std::vector<int> outColumn; // each column's block
        // A sum reaches at most 255 x factor x factor: 65280 for a factor of 16.
        std::vector<juce::uint32> sums; // b, g, r, a per block

        // Rounded up so the leftover columns get a block too: width 10 with factor 4 gives 3
        // blocks, of 4, 4 and 2 columns.
        int outWidth() const { return (width + factor - 1) / factor; }
        int outHeight() const { return (height + factor - 1) / factor; }

        void allocate()
        {
            // Four bytes a pixel even without alpha, as readPngInto has libpng pad such rows.
            row.resize ((size_t) width * 4);
            outColumn.resize ((size_t) width);

            for (int x = 0; x < width; ++x)
                outColumn[(size_t) x] = x / factor;

            sums.assign ((size_t) outWidth() * (size_t) outHeight() * 4, 0);
        }

        /** Adds the row just read: count pixels that sit at firstColumn, firstColumn + step, ... */
        void addRow (int y, int count, int firstColumn, int step)
        {
            // y and the columns are places in the whole picture, so pixels from different
            // interlace passes add up in the same block.
            auto* blockRow = sums.data() + (size_t) (y / factor) * (size_t) outWidth() * 4;
            const auto* pixel = row.data();

            for (int i = 0, x = firstColumn; i < count; ++i, x += step, pixel += 4)
            {
                auto* sum = blockRow + (size_t) outColumn[(size_t) x] * 4;

                // Colours are averaged premultiplied, or the colour of see-through pixels would
                // bleed into the block. An opaque pixel is the same either way and skips the step.
                if (alpha && pixel[3] != 0xff)
                {
                    juce::PixelARGB argb (pixel[3], pixel[2], pixel[1], pixel[0]);
                    argb.premultiply();
                    sum[0] += argb.getBlue();
                    sum[1] += argb.getGreen();
                    sum[2] += argb.getRed();
                    sum[3] += argb.getAlpha();
                }
                else
                {
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                    sum[3] += pixel[3];
                }
            }
        }

        juce::Image toImage() const
        {
            juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, outWidth(), outHeight(), false);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int by = 0; by < pixels.height; ++by)
            {
                // Blocks at the bottom and right edges may be cut off, so the divisor counts only
                // the pixels they hold: height 10 with factor 4 leaves 2 rows for the last.
                const auto rows = juce::jmin (factor, height - by * factor);

                for (int bx = 0; bx < pixels.width; ++bx)
                {
                    const auto count = (juce::uint32) (rows * juce::jmin (factor, width - bx * factor));
                    const auto* sum = sums.data() + ((size_t) by * (size_t) pixels.width + (size_t) bx) * 4;
                    auto* out = pixels.getPixelPointer (bx, by);

                    // A 3-byte pixel takes b, g and r, a 4-byte one the fourth sum too. Half the
                    // count is added to round to nearest: a sum of 7 over 4 pixels gives (7 + 2) /
                    // 4 = 2.
                    for (int channel = 0; channel < pixels.pixelStride; ++channel)
                        out[channel] = (juce::uint8) ((sum[channel] + count / 2) / count);
                }
            }

            return image;
        }
    };

    /** What outlives a failed read: the picture and its row pointers, or the reduced picture's
        sums, owned by the caller. */
    struct PngTarget
    {
        juce::Image image;
        std::unique_ptr<juce::Image::BitmapData> pixels;
        std::vector<png_bytep> rows;
        ReducedPicture reduced;

        void allocate (int width, int height, bool alpha)
        {
            image = juce::Image (alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
            // Opened for reading too, since decode premultiplies through it later.
            pixels = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::readWrite);
            rows.resize ((size_t) height);

            // libpng writes through these pointers into the image's memory; they hold only while
            // pixels exists.
            for (int y = 0; y < height; ++y)
                rows[(size_t) y] = pixels->getLinePointer (y);
        }
    };

    /** Reads every row, pass by pass when interlaced, into the reduced picture's sums. Rows come
        as libpng sends them without its interlace handling: a pass's rows hold only its pixels. */
    void readReducedRows (png_structp png, png_infop info, ReducedPicture& reduced)
    {
        const bool interlaced = png_get_interlace_type (png, info) == PNG_INTERLACE_ADAM7;

        for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass)
        {
            // A pass brings only its share: of 8 x 8 pixels, pass 0 holds 1 x 1 and pass 6 holds 8
            // x 4.
            const auto columns = interlaced ? (int) PNG_PASS_COLS (reduced.width, pass) : reduced.width;
            const auto rows = interlaced ? (int) PNG_PASS_ROWS (reduced.height, pass) : reduced.height;

            if (columns == 0 || rows == 0)
                continue; // libpng skips an empty pass too

            // Pass 0 has columns 0, 8, 16 and so on, a step of 1 << 3; the last pass has every
            // column.
            const auto firstColumn = interlaced ? (int) PNG_PASS_START_COL (pass) : 0;
            const auto step = interlaced ? 1 << PNG_PASS_COL_SHIFT (pass) : 1;

            for (int passRow = 0; passRow < rows; ++passRow)
            {
                png_read_row (png, reduced.row.data(), nullptr);
                // Row 2 of pass 6 is row 2 x 2 + 1 = 5 of the picture.
                reduced.addRow (interlaced ? (int) PNG_ROW_FROM_PASS_ROW (passRow, pass) : passRow, columns, firstColumn, step);
            }
        }
    }

    /** Every libpng call that can fail runs here, below the setjmp its errors return to. Nothing
        in this frame or the ones it calls between libpng's calls has a destructor, so the jump
        leaves no clean-up undone. */
    bool readPngInto (png_structp png, png_infop info, int maxSide, juce::Point<int> atLeast, PngTarget& target)
    {
        // setjmp answers 0 the first time; an error in a libpng call below returns here with 1.
        // target is the caller's, so what it holds by then is still freed.
        if (setjmp (png_jmpbuf (png)))
            return false;

        // Limits must be set before png_read_info, which already reads the header and the chunks
        // ahead of the pixels.
        png_set_user_limits (png, (png_uint_32) maxSide, (png_uint_32) maxSide);
        png_set_chunk_malloc_max (png, PngDecoder::maxChunkBytes);
        png_read_info (png, info);

        const auto width = (int) png_get_image_width (png, info);
        const auto height = (int) png_get_image_height (png, info);
        const auto colourType = png_get_color_type (png, info);

        if (! PictureDecoder::fitsWithin (width, height, maxSide))
            return false;

        // A tRNS chunk gives a picture transparency without an alpha colour type; png_set_expand
        // turns it into an alpha channel.
        const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS) != 0;

        // These calls only ask for conversions. png_read_update_info works out the resulting row
        // layout, so it comes after them and before png_get_rowbytes.
        png_set_strip_16 (png);
        png_set_expand (png); // palettes, small grey depths and tRNS to 8-bit channels
        png_set_gray_to_rgb (png);
        png_set_bgr (png); // JUCE's pixels sit in memory as b, g, r(, a)

        if (const auto factor = PngDecoder::reductionFor (width, height, atLeast); factor > 1)
        {
            auto& reduced = target.reduced;
            reduced.width = width;
            reduced.height = height;
            reduced.factor = factor;
            reduced.alpha = alpha;
            png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
            png_read_update_info (png, info);

            // png_read_row writes a whole row whatever the buffer holds, so a row of any other
            // size must stop here.
            if (png_get_rowbytes (png, info) != (size_t) width * 4)
                return false;

            reduced.allocate();
            readReducedRows (png, info, reduced);
            // Reading on to the closing chunk makes a file that ends right after its pixels fail
            // too.
            png_read_end (png, nullptr);
            return true;
        }

        png_set_interlace_handling (png);
        target.allocate (width, height, alpha);

        // JUCE's RGB pixels take 3 or 4 bytes depending on the platform, which is known only once
        // the image is allocated.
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

int PngDecoder::reductionFor (int width, int height, juce::Point<int> atLeast)
{
    if (atLeast.x <= 0 || atLeast.y <= 0)
        return 1;

    // 4096 x 2048 for at least 200 x 200 gives the smaller of 20 and 10, so the picture comes back
    // as 410 x 205.
    return juce::jmax (1, juce::jmin (width / atLeast.x, height / atLeast.y));
}

juce::Image PngDecoder::decode (const void* data, size_t size, int maxSide, juce::Point<int> atLeast)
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
    const bool read = readPngInto (png, info, maxSide, atLeast, target);
    // Runs after success and failure alike. Until here libpng keeps a pointer to source, which
    // must stay in this frame.
    png_destroy_read_struct (&png, &info, nullptr);

    if (! read)
        return {};

    if (target.reduced.factor > 1)
        return target.reduced.toImage();

    if (target.image.getFormat() == juce::Image::ARGB)
    {
        auto& pixels = *target.pixels;

        // libpng delivers straight alpha, while JUCE's ARGB images hold premultiplied pixels.
        for (int y = 0; y < pixels.height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

            for (int x = 0; x < pixels.width; ++x)
                pixel[x].premultiply();
        }
    }

    // Ends the direct access before the image is handed out; the pointers in rows must not be used
    // after this.
    target.pixels.reset();
    return target.image;
}
} // namespace juce_litehtml
