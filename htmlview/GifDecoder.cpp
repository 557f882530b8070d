/*
 * Decodes the first picture in a GIF held in memory. decode reads the global palette, walks the
 * blocks to the first image descriptor, then takes the local palette and allocates the image.
 * decodeLzw then pulls codes from a GifCodeStream, expands them to colour indices and hands these
 * to a GifPixelWriter. The reader is shared by these steps and its position moves only forward, so
 * they must run in the order of the data.
 */
#include "htmlview/GifDecoder.h"

#include "htmlview/PictureDecoder.h"

#include <array>
#include <cstring>

namespace juce_litehtml
{
namespace
{
    // A cursor over the caller's bytes, which it does not own. position must not pass size, since
    // has() subtracts the two as unsigned values.
    struct GifReader
    {
        const unsigned char* data;
        size_t size;
        size_t position = 0;

        bool has (size_t count) const { return count <= size - position; }
        int byte() { return has (1) ? data[position++] : -1; }
        // Takes an absolute offset and checks nothing, so the caller must have called has() for
        // both bytes.
        int littleEndian16 (size_t at) const { return data[at] | (data[at + 1] << 8); }

        /** Skips data sub-blocks up to and including the empty one that ends them. */
        bool skipSubBlocks()
        {
            for (;;)
            {
                const auto length = byte();

                if (length < 0)
                    return false;
                if (length == 0)
                    return true;
                if (! has ((size_t) length))
                    return false;

                position += (size_t) length;
            }
        }
    };

    using GifPalette = std::array<juce::PixelARGB, 256>;

    // Without the table flag this succeeds and leaves the palette as it was, which is how a
    // picture with no local table keeps the global colours. Flags of 0x81 give 2 << 1 = 4 colours,
    // so 12 bytes; entries past the count are left untouched.
    bool readGifPalette (GifReader& reader, int flags, GifPalette& palette)
    {
        if ((flags & 0x80) == 0)
            return true;

        const auto count = (size_t) (2 << (flags & 7));

        if (! reader.has (count * 3))
            return false;

        for (size_t i = 0; i < count; ++i, reader.position += 3)
        {
            const auto* rgb = reader.data + reader.position;
            palette[i] = juce::PixelARGB (0xff, rgb[0], rgb[1], rgb[2]);
        }

        return true;
    }

    /** The LZW codes of one picture, read across its data sub-blocks. */
    class GifCodeStream
    {
    public:
        explicit GifCodeStream (GifReader& r) : reader (r) {}

        /** The next code of codeSize bits, or -1 when the data ends. */
        int next (int codeSize)
        {
            // Codes are packed lowest bit first and may straddle bytes or sub-blocks, so unused
            // bits stay in the buffer between calls. At most 11 bits are held when a byte is added
            // for a 12-bit code, so 19 bits is the peak and the 32-bit buffer is enough.
            while (bitCount < codeSize)
            {
                if (remainingInBlock == 0)
                {
                    const auto length = reader.byte();

                    // A length of 0 is the block that ends the data, and -1 is the end of the
                    // file; both end the codes. Checking the whole block here lets the read below
                    // go without a check.
                    if (length <= 0 || ! reader.has ((size_t) length))
                        return -1;

                    remainingInBlock = length;
                }

                bits |= (juce::uint32) reader.data[reader.position++] << bitCount;
                bitCount += 8;
                --remainingInBlock;
            }

            const auto code = (int) (bits & ((1u << codeSize) - 1u));
            bits >>= codeSize;
            bitCount -= codeSize;
            return code;
        }

    private:
        GifReader& reader;
        juce::uint32 bits = 0;
        int bitCount = 0;
        int remainingInBlock = 0;
    };

    /** Where each decoded index goes, row by row or in the four interlaced passes. */
    class GifPixelWriter
    {
    public:
        GifPixelWriter (juce::Image::BitmapData& p, const GifPalette& c, bool i) : pixels (p), colours (c), interlaced (i) {}

        bool isFull() const noexcept { return y >= pixels.height; }

        // Must not be called once isFull() is true, as the pixel address is taken before any
        // check.
        void write (int index)
        {
            auto* pixel = pixels.getPixelPointer (x, y);
            const auto& colour = colours[(size_t) index];

            if (pixels.pixelFormat == juce::Image::ARGB)
                reinterpret_cast<juce::PixelARGB*> (pixel)->set (colour);
            else
                reinterpret_cast<juce::PixelRGB*> (pixel)->set (colour);

            if (++x < pixels.width)
                return;

            x = 0;

            if (! interlaced)
            {
                ++y;
                return;
            }

            static constexpr int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };

            // Moves to the next pass when a step leaves the picture, and repeats because a low
            // picture may have no row in a pass. With height 10 the rows run 0, 8, then 4, then 2,
            // 6, then 1, 3, 5, 7, 9. After the last pass y stays past the height, which is what
            // isFull() tests.
            for (y += steps[pass]; y >= pixels.height && pass < 3;)
                y = starts[++pass];
        }

    private:
        juce::Image::BitmapData& pixels;
        const GifPalette& colours;
        const bool interlaced;
        int x = 0, y = 0, pass = 0;
    };

    // Expands codes until the picture is full, the end code comes or the data stops making sense.
    // A table entry is an older code (prefix) plus one last index (suffix), so a string is
    // recovered from its end backwards.
    void decodeLzw (GifReader& reader, int minimumCodeSize, GifPixelWriter& writer)
    {
        constexpr int maxCodes = 4096;
        std::array<juce::uint16, maxCodes> prefix {};
        std::array<juce::uint8, maxCodes> suffix {};
        std::array<juce::uint8, maxCodes + 1> stack {};

        // The codes below clear stand for single colour indices, clear and end follow them, and
        // new entries start at clear + 2. For a minimum size of 2, clear is 4, end is 5, the first
        // new entry is 6 and codes start 3 bits wide.
        const int clear = 1 << minimumCodeSize, end = clear + 1;
        int codeSize = minimumCodeSize + 1, nextCode = clear + 2, previous = -1, first = 0;
        GifCodeStream codes (reader);

        for (int i = 0; i < clear; ++i)
            suffix[(size_t) i] = (juce::uint8) i;

        while (! writer.isFull())
        {
            auto code = codes.next (codeSize);

            if (code < 0 || code == end)
                return;

            if (code == clear)
            {
                codeSize = minimumCodeSize + 1;
                nextCode = clear + 2;
                previous = -1;
                continue;
            }

            // Right after a clear there is no earlier string to extend, so the code must be a
            // single index and no entry is added.
            if (previous < 0)
            {
                if (code > clear)
                    return;

                first = code;
                previous = code;
                writer.write (code);
                continue;
            }

            // A code equal to nextCode names the entry this very step will add, so it is allowed
            // while the table has room. A higher one has no entry yet.
            if (code > nextCode || (code == nextCode && nextCode >= maxCodes))
                return;

            const auto incoming = code;
            size_t depth = 0;

            // The string of an entry not yet stored is the previous string followed by its own
            // first index. With a minimum size of 2, codes 4, 1, 6 write 1, then 1 1: first goes
            // on the stack, and the walk restarts from the previous code.
            if (code == nextCode)
            {
                stack[depth++] = (juce::uint8) first;
                code = previous;
            }

            // Each entry's prefix is an older code, so this walk ends within the table.
            while (code > clear)
            {
                stack[depth++] = suffix[(size_t) code];
                code = prefix[(size_t) code];
            }

            first = suffix[(size_t) code];
            stack[depth++] = (juce::uint8) first;

            // A full table takes no more entries, and codes stay 12 bits wide until a clear.
            if (nextCode < maxCodes)
            {
                prefix[(size_t) nextCode] = (juce::uint16) previous;
                suffix[(size_t) nextCode] = (juce::uint8) first;

                // The width grows as soon as the next entry would not fit: from 3 to 4 bits when
                // nextCode reaches 8.
                if (++nextCode == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }

            previous = incoming;

            // The stack holds the string last index first, so popping it gives picture order. A
            // string longer than the space left is cut off.
            while (depth > 0 && ! writer.isFull())
                writer.write (stack[--depth]);
        }
    }
} // namespace

bool GifDecoder::hasSignature (const void* data, size_t size)
{
    return data != nullptr && size >= 6 && (std::memcmp (data, "GIF87a", 6) == 0 || std::memcmp (data, "GIF89a", 6) == 0);
}

juce::Image GifDecoder::decode (const void* data, size_t size, int maxSide)
{
    // The signature and screen descriptor take 13 bytes; this makes the flags at byte 10 readable
    // and lets the reader start at 13.
    if (! hasSignature (data, size) || size < 13)
        return {};

    GifReader reader { static_cast<const unsigned char*> (data), size, 13 };
    GifPalette global {}, colours {};
    int transparent = -1;

    if (! readGifPalette (reader, reader.data[10], global))
        return {};

    for (;;)
    {
        const auto block = reader.byte();

        if (block < 0 || block == ';')
            return {};

        if (block == '!')
        {
            // After the label the reader stands on the first sub-block's length. The fields are
            // read by offset without moving, so skipSubBlocks can still start from that length. A
            // later control block replaces the earlier setting, even if it only turns transparency
            // off.
            const auto label = reader.byte();

            // A graphic control block: flags, delay (2), transparent index.
            if (label == 0xf9 && reader.has (5) && reader.data[reader.position] >= 4)
                transparent = (reader.data[reader.position + 1] & 1) != 0 ? reader.data[reader.position + 4] : -1;

            if (label < 0 || ! reader.skipSubBlocks())
                return {};

            continue;
        }

        if (block == ',')
            break;
    }

    if (! reader.has (9))
        return {};

    const auto width = reader.littleEndian16 (reader.position + 4);
    const auto height = reader.littleEndian16 (reader.position + 6);
    const auto flags = reader.data[reader.position + 8];
    reader.position += 9;

    if (! PictureDecoder::fitsWithin (width, height, maxSide))
        return {};

    // Starting from the global colours gives a picture with no local table, or a short one,
    // something to fall back on.
    colours = global;

    if (! readGifPalette (reader, flags, colours))
        return {};

    // Roots index the 256 colours; a larger code size would index past them.
    const auto minimumCodeSize = reader.byte();

    if (minimumCodeSize < 1 || minimumCodeSize > 8)
        return {};

    // Done after both palettes are read, since a local table would overwrite the cleared entry.
    if (transparent >= 0)
        colours[(size_t) transparent] = juce::PixelARGB (0, 0, 0, 0);

    juce::Image image (transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    {
        // The inner scope ends the pixel access before the image is returned.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        GifPixelWriter writer (pixels, colours, (flags & 0x40) != 0);
        decodeLzw (reader, minimumCodeSize, writer);
    }
    return image;
}
} // namespace juce_litehtml
