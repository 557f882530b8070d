#include "htmlview/ImageHeader.h"

#include <cstring>

namespace juce_litehtml
{
namespace
{
    struct Bytes
    {
        const unsigned char* data;
        size_t size;

        bool has (size_t pos, size_t count) const { return pos <= size && count <= size - pos; }
        int bigEndian16 (size_t pos) const { return (data[pos] << 8) | data[pos + 1]; }
        int littleEndian16 (size_t pos) const { return data[pos] | (data[pos + 1] << 8); }
    };

    std::optional<juce::Point<int>> pngSize (Bytes b)
    {
        static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        if (! b.has (0, 24) || std::memcmp (b.data, signature, sizeof (signature)) != 0 || std::memcmp (b.data + 12, "IHDR", 4) != 0)
            return std::nullopt;

        const auto width = juce::ByteOrder::bigEndianInt (b.data + 16);
        const auto height = juce::ByteOrder::bigEndianInt (b.data + 20);
        const auto clamp = [] (juce::uint32 v)
        { return (int) juce::jmin (v, (juce::uint32) std::numeric_limits<int>::max()); };
        return juce::Point<int> (clamp (width), clamp (height));
    }

    bool isStartOfFrame (int marker)
    {
        // SOF0-3, 5-7, 9-11, 13-15; C4 (huffman tables), C8 and CC (arithmetic coding) are not frames.
        return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    }

    /** Walks the markers as the decoder does (any bytes between segments skipped up to the next
        0xff, fill bytes skipped) to the first frame header. */
    std::optional<juce::Point<int>> jpegSize (Bytes b)
    {
        if (! b.has (0, 2) || b.data[0] != 0xff || b.data[1] != 0xd8)
            return std::nullopt;

        for (size_t pos = 2;;)
        {
            while (b.has (pos, 1) && b.data[pos] != 0xff)
                ++pos;
            while (b.has (pos, 1) && b.data[pos] == 0xff)
                ++pos;
            if (! b.has (pos, 1))
                return std::nullopt;

            const int marker = b.data[pos++];

            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
                continue; // no length
            if (marker == 0xd8 || marker == 0xd9 || marker == 0xda)
                return std::nullopt; // a second start, the end or a scan before any frame

            if (! b.has (pos, 2))
                return std::nullopt;
            const auto length = (size_t) b.bigEndian16 (pos);
            if (length < 2)
                return std::nullopt;

            if (isStartOfFrame (marker))
            {
                // length, precision, height, width
                if (! b.has (pos, 7))
                    return std::nullopt;
                return juce::Point<int> (b.bigEndian16 (pos + 5), b.bigEndian16 (pos + 3));
            }
            pos += length;
        }
    }

    /** The screen descriptor, then the blocks as JUCE's reader walks them up to the first image
        descriptor, whose size is what it allocates. */
    std::optional<juce::Point<int>> gifSize (Bytes b)
    {
        if (! b.has (0, 13) || (std::memcmp (b.data, "GIF87a", 6) != 0 && std::memcmp (b.data, "GIF89a", 6) != 0))
            return std::nullopt;

        const juce::Point<int> screen (b.littleEndian16 (6), b.littleEndian16 (8));
        size_t pos = 13;
        if ((b.data[10] & 0x80) != 0)
            pos += 3u * (2u << (b.data[10] & 7));

        while (b.has (pos, 1))
        {
            const auto block = b.data[pos++];

            if (block == ';')
                break;

            if (block == '!')
            {
                // The label, then data blocks up to an empty one.
                for (++pos; b.has (pos, 1) && b.data[pos] != 0;)
                    pos += 1u + b.data[pos];
                ++pos;
                continue;
            }

            if (block != ',')
                continue; // the reader skips stray bytes too

            if (! b.has (pos, 9))
                break;
            return juce::Point<int> (juce::jmax (screen.x, b.littleEndian16 (pos + 4)), juce::jmax (screen.y, b.littleEndian16 (pos + 6)));
        }
        return screen; // no picture follows: the reader makes none
    }
} // namespace

ImageHeader ImageHeader::read (const void* data, size_t numBytes)
{
    const Bytes b { static_cast<const unsigned char*> (data), data != nullptr ? numBytes : 0 };
    ImageHeader header;

    // In the order JUCE's readers are asked, each recognising its format as that reader does.
    if (b.has (0, 4) && b.data[1] == 'P' && b.data[2] == 'N' && b.data[3] == 'G')
        header = { Format::png, pngSize (b) };
    else if (b.has (0, 24) && b.data[0] == 0xff && b.data[1] == 0xd8 && b.data[2] == 0xff)
        header = { Format::jpeg, jpegSize (b) };
    else if (b.has (0, 4) && b.data[0] == 'G' && b.data[1] == 'I' && b.data[2] == 'F')
        header = { Format::gif, gifSize (b) };

    return header;
}

bool ImageHeader::isWithin (const void* data, size_t numBytes, int maxSide)
{
    const auto header = read (data, numBytes);

    if (header.format == Format::other)
        return true;

    return header.size.has_value() && header.size->x >= 1 && header.size->y >= 1 && header.size->x <= maxSide && header.size->y <= maxSide;
}
} // namespace juce_litehtml
