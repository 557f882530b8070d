/*
 * Builds picture files that are cut short, break a rule of their format, claim sides their data
 * does not fill, or repeat a scan. The PNG functions copy a good picture, find its first IDAT
 * through pngChunkOffset and overwrite bytes in place, so chunk lengths and positions still hold.
 * The GIFs are written byte by byte after one common header, while the JPEGs are encoded properly
 * first and edited afterwards. No state is kept between calls.
 */
#include "DamagedPictures.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <zlib.h>

#include <vector>

namespace kestro::test
{
namespace
{
    juce::uint32 bigEndian32 (const juce::MemoryBlock& data, size_t at)
    {
        return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + at);
    }

    // The shifts are 24, 16, 8 and 0, so 0x01020304 is stored as 01 02 03 04. The four bytes must
    // already exist, as the block is not grown.
    void writeBigEndian32 (juce::MemoryBlock& data, size_t at, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            data[at + (size_t) i] = (char) (value >> (24 - 8 * i));
    }

    juce::MemoryBlock gif (const std::vector<int>& afterScreen, int screenSide = 16)
    {
        juce::MemoryOutputStream out;
        out.write ("GIF89a", 6);
        // writeShort puts the low byte first, as GIF wants: 16 becomes 10 00, and 65535 comes
        // through the cast as ff ff.
        out.writeShort ((short) screenSide);
        out.writeShort ((short) screenSide);
        out.write ("\0\0\0", 3); // no colour table

        for (const auto byte : afterScreen)
            out.writeByte ((char) byte);

        return out.getMemoryBlock();
    }
} // namespace

juce::MemoryBlock DamagedPictures::cut (const juce::MemoryBlock& data, size_t keep)
{
    // A keep past the end gives a full copy, and 0 gives an empty block.
    return { data.getData(), juce::jmin (keep, data.getSize()) };
}

size_t DamagedPictures::pngChunkOffset (const juce::MemoryBlock& png, const char* type)
{
    // Chunks start after the 8-byte signature, and 12 counts the length, type and CRC fields
    // around the data. An IHDR at 8 with 13 data bytes puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= png.getSize(); at += 12 + bigEndian32 (png, at))
        if (std::memcmp (static_cast<const char*> (png.getData()) + at + 4, type, 4) == 0)
            return at;

    return png.getSize();
}

juce::MemoryBlock DamagedPictures::pngWithBadIdatCrc (const juce::MemoryBlock& png)
{
    auto damaged = png;
    const auto at = pngChunkOffset (png, "IDAT");
    // The picture must have an IDAT, since the end offset returned for none has no length field to
    // read. For a chunk at 33 with 20 data bytes the CRC starts at 61.
    const auto crcAt = at + 8 + bigEndian32 (png, at);
    damaged[crcAt] = (char) (damaged[crcAt] ^ 0x5a);
    return damaged;
}

juce::MemoryBlock DamagedPictures::pngWithIdatNotZlib (const juce::MemoryBlock& png)
{
    auto damaged = png;
    const auto at = pngChunkOffset (png, "IDAT");
    const auto length = bigEndian32 (png, at);

    // The first byte becomes 0xab, whose low four bits are 11 where a zlib header needs 8 for
    // deflate.
    for (size_t i = 0; i < length; ++i)
        damaged[at + 8 + i] = (char) (0xab ^ i);

    const auto* typeAndData = reinterpret_cast<const Bytef*> (damaged.getData()) + at + 4;
    // A PNG CRC covers the type as well as the data, hence the start at the type and the 4 added
    // to the length. With it matching, a reader that checks CRCs still gets as far as inflating.
    writeBigEndian32 (damaged, at + 8 + length, (juce::uint32) crc32 (crc32 (0, nullptr, 0), typeAndData, (uInt) length + 4));
    return damaged;
}

juce::MemoryBlock DamagedPictures::gifDecoy()
{
    std::vector<int> bytes { 0x21, 0xf9, 0x00 }; // graphic control, ended by an empty block

    // The 16 x 16 picture: descriptor, code size 2, a few codes, the empty block.
    for (const int byte : std::initializer_list<int> { ',', 0, 0, 0, 0, 16, 0, 16, 0, 0, 2, 2, 0x4c, 0x01, 0 })
        bytes.push_back (byte);

    // A reader still in the extension took ',' (44) as a block length: 44 bytes from the
    // descriptor on, then an empty block, then the descriptor it allocates.
    while (bytes.size() < 3 + 1 + 44)
        bytes.push_back (0x55);

    // The 0 lands at index 48 and ends the false 44-byte block, so the ',' at 49 opens the huge
    // descriptor. The real picture ended at index 17, before the filler.
    for (const int byte : std::initializer_list<int> { 0, ',', 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 2, 2, 0x4c, 0x01, 0, ';' })
        bytes.push_back (byte);

    return gif (bytes);
}

juce::MemoryBlock DamagedPictures::gifClaiming (int screenSide, int pictureSide)
{
    // GIF stores sides low byte first: 300 becomes 2c 01. Higher bits are dropped, so 65535 is the
    // largest side that can be claimed.
    const int low = pictureSide & 0xff, high = (pictureSide >> 8) & 0xff;
    return gif ({ ',', 0, 0, 0, 0, low, high, low, high, 0, 2, 2, 0x4c, 0x01, 0, ';' }, screenSide);
}

juce::MemoryBlock DamagedPictures::jpegClaiming (int width, int height)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 8, 8, true), out);
    auto data = out.getMemoryBlock();
    auto* bytes = static_cast<unsigned char*> (data.getData());

    for (size_t i = 2; i + 9 < data.getSize(); ++i)
    {
        if (bytes[i] == 0xff && bytes[i + 1] == 0xc0)
        {
            // The marker, a 2-byte length and the precision byte come before the sides, which are
            // height first and high byte first: a height of 300 is written as 01 2c.
            bytes[i + 5] = (unsigned char) (height >> 8);
            bytes[i + 6] = (unsigned char) height;
            bytes[i + 7] = (unsigned char) (width >> 8);
            bytes[i + 8] = (unsigned char) width;
            break;
        }
    }

    return data;
}

juce::MemoryBlock DamagedPictures::gifWithCodeSize (int codeSize)
{
    // The data bytes are all ones, so each code read has the largest value of its width. With code
    // size 2 the first is 7, past the end code 5.
    return gif ({ ',', 0, 0, 0, 0, 16, 0, 16, 0, 0, codeSize, 4, 0xff, 0xff, 0xff, 0xff, 0, ';' });
}

juce::MemoryBlock DamagedPictures::progressiveJpeg (int side, int repeats)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The standard handler exits the process on a fatal libjpeg error, so side must be at least 1.
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);

    info.image_width = (JDIMENSION) side;
    info.image_height = (JDIMENSION) side;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the colour space and clear any scan script, so they go after the one
    // and before the progression.
    jpeg_set_defaults (&info);
    jpeg_simple_progression (&info);
    jpeg_start_compress (&info, TRUE);

    std::vector<JSAMPLE> row ((size_t) side);

    for (size_t x = 0; x < row.size(); ++x)
        row[x] = (JSAMPLE) (x * 7);

    while (info.next_scanline < info.image_height)
    {
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }

    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);

    // jpeg_mem_dest leaves its buffer to the caller, so the bytes are copied before the free.
    const juce::MemoryBlock encoded (buffer, size);
    std::free (buffer);

    // Entropy-coded 0xff bytes are stuffed, so FF DA is always a scan's start.
    const auto* bytes = static_cast<const unsigned char*> (encoded.getData());
    size_t lastScan = 0;

    for (size_t i = 2; i + 1 < encoded.getSize(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xda)
            lastScan = i;

    const auto end = encoded.getSize() - 2; // before EOI
    juce::MemoryOutputStream out;
    out.write (bytes, end);

    // Each copy starts at the scan header and relies on the tables sent before the first one,
    // which stay in force. With repeats at 0 the encoded picture comes back unchanged.
    for (int i = 0; i < repeats; ++i)
        out.write (bytes + lastScan, end - lastScan);

    out.write ("\xff\xd9", 2);
    return out.getMemoryBlock();
}
} // namespace kestro::test
