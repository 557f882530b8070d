/*
 * Decodes a JPEG from memory into an RGB image using libjpeg, whose C errors are turned into an
 * invalid image by setjmp and longjmp. decode owns the libjpeg state and the target, and
 * readJpegInto does the reading between creation and destruction. The callbacks reach the shared
 * JpegErrors through info->err: one jumps out, one records a premature end, and one stops a
 * picture with too many scans.
 */
#include "htmlview/JpegDecoder.h"

#include "htmlview/PictureDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <vector>

namespace juce_litehtml
{
namespace
{
    // manager must stay the first member: libjpeg keeps a pointer to it, and jpegErrorsOf casts
    // that pointer back to the whole struct.
    struct JpegErrors
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        bool cutShort = false;
    };

    JpegErrors& jpegErrorsOf (j_common_ptr info) { return *reinterpret_cast<JpegErrors*> (info->err); }

    // libjpeg requires error_exit not to return, so this leaves by the jump set last.
    [[noreturn]] void jumpBackFromJpeg (j_common_ptr info) { std::longjmp (jpegErrorsOf (info).jump, 1); }

    void noteJpegMessage (j_common_ptr info, int level)
    {
        // A premature end is filled in grey by libjpeg: for us it is no picture.
        if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
            jpegErrorsOf (info).cutShort = true;
    }

    // libjpeg calls this as it works through the data, so the limit also acts inside one long
    // call.
    void stopAfterTooManyScans (j_common_ptr info)
    {
        if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > JpegDecoder::maxScans)
            jumpBackFromJpeg (info);
    }

    // Lives in decode's frame, so what it owns is released normally even when readJpegInto is left
    // by a jump.
    struct JpegTarget
    {
        juce::Image image;
        std::unique_ptr<juce::Image::BitmapData> pixels;
        std::vector<JSAMPLE> cmykRow;

        void allocate (int width, int height)
        {
            image = juce::Image (juce::Image::RGB, width, height, true);
            pixels = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::writeOnly);
        }
    };

    int scaleDenominator (int width, int height, juce::Point<int> atLeast)
    {
        if (atLeast.x <= 0 || atLeast.y <= 0)
            return 1;

        // Tries the strongest reduction first, rounding sides up as libjpeg does. For 1000 by 800
        // and at least 200 by 200, 8 gives 125 by 100, too small, and 4 gives 250 by 200, so 4 is
        // returned.
        for (const int denominator : { 8, 4, 2 })
            if ((width + denominator - 1) / denominator >= atLeast.x && (height + denominator - 1) / denominator >= atLeast.y)
                return denominator;

        return 1;
    }

    /** Adobe's CMYK is stored inverted: each channel is already 255 minus the ink. */
    void cmykToBgr (const JSAMPLE* cmyk, juce::uint8* bgr, int width, int stride)
    {
        // As the stored values are inverted, a channel is the product of colour and black: a
        // stored 255 with k of 128 gives 128, and k of 0 gives black.
        for (int x = 0; x < width; ++x, cmyk += 4, bgr += stride)
        {
            const int k = cmyk[3];
            bgr[0] = (juce::uint8) (cmyk[2] * k / 255);
            bgr[1] = (juce::uint8) (cmyk[1] * k / 255);
            bgr[2] = (juce::uint8) (cmyk[0] * k / 255);

            if (stride == 4)
                bgr[3] = 0xff;
        }
    }

    /** Every libjpeg call that can fail runs here, below the setjmp its errors return to. Nothing
        in this frame has a destructor, so the jump leaves no clean-up undone. */
    bool readJpegInto (jpeg_decompress_struct& info, JpegErrors& errors, int maxSide, juce::Point<int> atLeast, JpegTarget& target)
    {
        // Replaces the jump point set in decode, which covers only the calls made before this one.
        if (setjmp (errors.jump))
            return false;

        info.mem->max_memory_to_use = JpegDecoder::maxMemoryBytes;

        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
            return false;

        const auto width = (int) info.image_width;
        const auto height = (int) info.image_height;

        if (! PictureDecoder::fitsWithin (width, height, maxSide))
            return false;

        const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        info.scale_num = 1;
        info.scale_denom = (unsigned int) scaleDenominator (width, height, atLeast);
        // Works out the scaled size before decompression starts, so the image can be allocated to
        // match.
        jpeg_calc_output_dimensions (&info);

        target.allocate ((int) info.output_width, (int) info.output_height);
        const auto stride = target.pixels->pixelStride;
        // libjpeg does not turn CMYK into RGB, so those rows go through cmykRow; others are
        // written straight into the image.
        info.out_color_space = cmyk ? JCS_CMYK : (stride == 4 ? JCS_EXT_BGRA : JCS_EXT_BGR);

        if (cmyk)
            target.cmykRow.resize ((size_t) info.output_width * 4u);

        jpeg_start_decompress (&info);

        // Rows are written with libjpeg's width, so it must match the allocated one.
        if ((int) info.output_width != target.pixels->width || (int) info.output_height != target.pixels->height)
            return false;

        while (info.output_scanline < info.output_height)
        {
            auto* line = target.pixels->getLinePointer ((int) info.output_scanline);
            JSAMPROW row = cmyk ? target.cmykRow.data() : line;

            if (jpeg_read_scanlines (&info, &row, 1) != 1)
                return false;

            if (cmyk)
                cmykToBgr (row, line, (int) info.output_width, stride);
        }

        // Finishing reads on to the end marker and may still report a premature end, so cutShort
        // is tested afterwards.
        jpeg_finish_decompress (&info);
        return ! errors.cutShort;
    }
} // namespace

bool JpegDecoder::hasSignature (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    return data != nullptr && size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

juce::Image JpegDecoder::decode (const void* data, size_t size, int maxSide, juce::Point<int> atLeast)
{
    if (! hasSignature (data, size))
        return {};

    // Zeroed so that jpeg_destroy_decompress can run even if creation fails and jumps out.
    jpeg_decompress_struct info {};
    JpegErrors errors;
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jumpBackFromJpeg;
    errors.manager.emit_message = noteJpegMessage;

    jpeg_progress_mgr progress {};
    progress.progress_monitor = stopAfterTooManyScans;

    JpegTarget target;
    bool read = false;

    if (setjmp (errors.jump) == 0)
    {
        jpeg_create_decompress (&info);
        // Set after creation, which clears the struct apart from a few fields such as err.
        info.progress = &progress;
        jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
        read = readJpegInto (info, errors, maxSide, atLeast, target);
    }

    jpeg_destroy_decompress (&info);

    if (! read)
        return {};

    // Ends the write access before the image is handed out.
    target.pixels.reset();
    return target.image;
}
} // namespace juce_litehtml
