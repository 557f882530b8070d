/*
 * Checks the encrypted session blob by round trips and by damaging it in specific ways. A blob is
 * an 8-byte little-endian plaintext length followed by BlowFish blocks: the text, zero fill up to
 * a multiple of 8, and a final block of eight 8s. decryptBlob returns an empty block when these
 * parts do not agree. The helpers build blobs by hand so that a single rule can be broken at a
 * time.
 */
#include "account/SessionCrypto.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

using kestro::licensing::decryptBlob;
using kestro::licensing::encryptBlob;

namespace
{
// Hashing turns a text of any length into a 32-byte key.
juce::MemoryBlock keyOf (const char* text) { return juce::SHA256 (juce::MemoryBlock (text, std::strlen (text))).getRawData(); }

juce::MemoryBlock bytesOf (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); }

// An empty block may have no data pointer, so it is handled before the string is built.
std::string textOf (const juce::MemoryBlock& b) { return b.isEmpty() ? std::string() : std::string (static_cast<const char*> (b.getData()), b.getSize()); }

/** Enciphers raw blocks the way the file does, for blobs that the writer would never make. */
juce::MemoryBlock encipherBlocks (const juce::MemoryBlock& key, juce::MemoryBlock blocks)
{
    const juce::BlowFish cipher (key.getData(), (int) key.getSize());
    auto* b = static_cast<juce::uint8*> (blocks.getData());

    // Takes 8 bytes at a time as two little-endian halves and writes them back in place. The size
    // must be a multiple of 8, or the last step would run past the end.
    for (size_t o = 0; o < blocks.getSize(); o += 8)
    {
        auto l = juce::ByteOrder::littleEndianInt (b + o), r = juce::ByteOrder::littleEndianInt (b + o + 4);
        cipher.encrypt (l, r);

        for (int i = 0; i < 4; ++i)
        {
            b[o + (size_t) i] = (juce::uint8) (l >> (8 * i));
            b[o + 4 + (size_t) i] = (juce::uint8) (r >> (8 * i));
        }
    }

    return blocks;
}

// Writes the length lowest byte first and does not compare it with the body, so a test can state a
// false length.
juce::MemoryBlock withHeader (juce::uint64 length, const juce::MemoryBlock& body)
{
    juce::MemoryBlock blob;
    for (int i = 0; i < 8; ++i)
    {
        const auto byte = (juce::uint8) (length >> (8 * i));
        blob.append (&byte, 1);
    }
    blob.append (body.getData(), body.getSize());
    return blob;
}
} // namespace

TEST (SessionBlob, SizesAndRoundTrips)
{
    const auto key = keyOf ("k");

    struct Case
    {
        const char* name;
        std::string plain;
        size_t blobSize;
    };

    // The second figure is the fill plus the pad block: 13 bytes fill up to 16, and 8 more make
    // 24. The empty text decrypts to an empty block, which looks the same as a failure, so there
    // the size is the telling check.
    const Case cases[] = {
        { "empty", "", 16 },
        { "13 bytes", "0123456789abc", 8 + 24 },
        { "a multiple of 8 still gets a full block of 8s", "01234567", 8 + 16 },
        { "JSON", R"({"token": "t1", "expires_in": 1})", 8 + 40 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto blob = encryptBlob (key, bytesOf (c.plain));
        EXPECT_EQ (blob.getSize(), c.blobSize);
        EXPECT_EQ (textOf (decryptBlob (key, blob)), c.plain);
    }
}

TEST (SessionBlob, DamagedOrForeignBlobsDecryptToNothing)
{
    const auto key = keyOf ("k");
    const auto good = encryptBlob (key, bytesOf ("0123456789abc")); // L = 13, P = 16

    auto lengthTooLarge = good;
    // Changes the lowest length byte from 13 to 200, while only 24 bytes follow the header.
    lengthTooLarge[0] = (char) 200;

    auto lastBlockChanged = good;
    // Changing one cipher byte scrambles the whole deciphered block, so the eight 8s are gone.
    lastBlockChanged[lastBlockChanged.getSize() - 1] ^= 0x5a;

    // a plaintext byte inside what the header says is the zero fill
    const auto shorterLength = withHeader (12, juce::MemoryBlock (good.begin() + 8, good.getSize() - 8));

    juce::MemoryBlock nonEightPad (24, true);
    nonEightPad[16] = 8;
    for (int i = 17; i < 24; ++i)
        nonEightPad[(size_t) i] = 7; // ends in 8 but the pad block is not all 8s
    // The last byte is put back to 8, so a check of that byte alone would accept the block.
    nonEightPad[23] = 8;
    const auto badPad = withHeader (16, encipherBlocks (key, nonEightPad));

    auto withExtra = good;
    withExtra.append ("trailing", 8);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        juce::MemoryBlock key;
        bool decrypts;
    };

    // The smallest blob is 16 bytes, a header and one pad block, so 15 is too short. With a stated
    // length of 12, the "c" at index 12 falls into the fill, which must be zero. Bytes beyond the
    // extent given by the header are ignored.
    const Case cases[] = {
        { "extra bytes after a valid blob", withExtra, key, true },
        { "header length larger than the data", lengthTooLarge, key, false },
        { "shorter than 16 bytes", juce::MemoryBlock (good.getData(), 15), key, false },
        { "only a header", juce::MemoryBlock (good.getData(), 8), key, false },
        { "last byte deciphers to something else", lastBlockChanged, key, false },
        { "non-zero byte in the zero fill", shorterLength, key, false },
        { "pad block not all eights", badPad, key, false },
        { "another key", good, keyOf ("other"), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plain = decryptBlob (c.key, c.blob);
        // Emptiness can stand for failure here because the text in the valid case is not empty.
        EXPECT_EQ (! plain.isEmpty(), c.decrypts);

        if (c.decrypts)
        {
            EXPECT_EQ (textOf (plain), "0123456789abc");
        }
    }
}
