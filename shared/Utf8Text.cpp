/*
 * Decodes one sequence at a time, and isWellFormed walks a buffer by stepping on by each length
 * returned. A length never exceeds the bytes left, so the walk ends exactly at numBytes or stops
 * at the first 0.
 */
#include "Utf8Text.h"

namespace kestro
{

size_t Utf8Text::sequenceLength (const juce::uint8* data, size_t available, Surrogates surrogates) noexcept
{
    if (available == 0)
        return 0;

    const auto lead = data[0];

    if (lead < 0x80)
        return 1;

    size_t extra = 0;
    juce::uint32 codePoint = 0, smallest = 0;

    if ((lead & 0xe0) == 0xc0)
    {
        extra = 1;
        codePoint = lead & 0x1fu;
        smallest = 0x80;
    }
    else if ((lead & 0xf0) == 0xe0)
    {
        extra = 2;
        codePoint = lead & 0x0fu;
        smallest = 0x800;
    }
    else if ((lead & 0xf8) == 0xf0)
    {
        extra = 3;
        codePoint = lead & 0x07u;
        smallest = 0x10000;
    }
    else
    {
        return 0;
    }

    // The whole sequence needs extra + 1 bytes. E2 82 with two available stops here, before
    // data[2] is read.
    if (available <= extra)
        return 0;

    for (size_t k = 1; k <= extra; ++k)
    {
        if ((data[k] & 0xc0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (data[k] & 0x3fu);
    }

    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it is refused as overlong.
    if (codePoint < smallest || codePoint > 0x10ffff)
        return 0;

    if (surrogates == Surrogates::refused && codePoint >= 0xd800 && codePoint <= 0xdfff)
        return 0;

    return extra + 1;
}

bool Utf8Text::isWellFormed (const void* data, size_t numBytes, Surrogates surrogates) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    for (size_t i = 0; i < numBytes;)
    {
        // sequenceLength takes NUL as one byte, so it is refused here.
        if (bytes[i] == 0)
            return false;

        const auto length = sequenceLength (bytes + i, numBytes - i, surrogates);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

} // namespace kestro
