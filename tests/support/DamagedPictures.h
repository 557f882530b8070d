#pragma once

#include <juce_core/juce_core.h>

namespace kestro::test
{
/** Pictures damaged the ways a careless or hostile server sends them, each a few bytes. */
struct DamagedPictures
{
    static juce::MemoryBlock cut (const juce::MemoryBlock& data, size_t keep);

    /** Where a PNG's first chunk of this type starts (its length field), or the end when none. */
    static size_t pngChunkOffset (const juce::MemoryBlock& png, const char* type);

    /** The first IDAT with one CRC byte flipped. */
    static juce::MemoryBlock pngWithBadIdatCrc (const juce::MemoryBlock& png);

    /** The first IDAT's data replaced by bytes that are no zlib stream, with a matching CRC. */
    static juce::MemoryBlock pngWithIdatNotZlib (const juce::MemoryBlock& png);

    /** A 16 x 16 GIF whose graphic control block ends at its first, empty, data block; a reader
        that reads on past it takes the next bytes as blocks and lands on a 65,535 x 65,535
        image descriptor. */
    static juce::MemoryBlock gifDecoy();

    /** A GIF with this screen and one picture of these sides: a few codes of data, then the end. */
    static juce::MemoryBlock gifClaiming (int screenSide, int pictureSide);

    /** An 8 x 8 JPEG whose frame header claims these sides, with its real data after it. */
    static juce::MemoryBlock jpegClaiming (int width, int height);

    /** A 16 x 16 GIF whose picture data starts with this LZW code size. */
    static juce::MemoryBlock gifWithCodeSize (int codeSize);

    /** A grey progressive JPEG of side x side whose last scan is sent again `repeats` times. */
    static juce::MemoryBlock progressiveJpeg (int side, int repeats);
};
} // namespace kestro::test
