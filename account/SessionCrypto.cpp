/*
 * Turns the session plaintext into a length-prefixed Blowfish blob and back. encryptBlob fixes the
 * layout and decryptBlob takes it apart in the same order, so a change to the header, the padding
 * or the byte order must be made in both. Both report failure as an empty block.
 */
#include "SessionCrypto.h"

#include "platform/Identity.h"

#include <juce_cryptography/juce_cryptography.h>

namespace kestro::licensing
{
namespace
{
    constexpr const char* platformWord = "linuxos";
    constexpr size_t maxPlainBytes = 1u << 20;
} // namespace

juce::String getAccountText()
{
    return juce::String (platformWord) + kestro::platform::Identity::userName();
}

juce::MemoryBlock encryptBlob (const juce::MemoryBlock& key, const juce::MemoryBlock& plain)
{
    if (key.isEmpty() || plain.getSize() > maxPlainBytes)
        return {};

    const auto length = (juce::uint64) plain.getSize();
    // Rounds up to whole 8-byte blocks: 13 bytes give 16, and 16 stay 16. With the padding block
    // and the header, a 13-byte text makes a 32-byte blob.
    const auto padded = (size_t) ((length + 7) / 8 * 8);

    juce::MemoryBlock body (padded + 8, true);
    if (! plain.isEmpty())
        body.copyFrom (plain.getData(), 0, plain.getSize());

    for (size_t i = padded; i < padded + 8; ++i)
        body[i] = 8;

    const juce::BlowFish cipher (key.getData(), (int) key.getSize());
    auto* bytes = static_cast<juce::uint8*> (body.getData());

    for (size_t offset = 0; offset < body.getSize(); offset += 8)
    {
        // The halves are read and written back as little-endian whatever the machine's byte order,
        // so blobs stay portable.
        auto left = juce::ByteOrder::littleEndianInt (bytes + offset);
        auto right = juce::ByteOrder::littleEndianInt (bytes + offset + 4);
        cipher.encrypt (left, right);

        for (int i = 0; i < 4; ++i)
        {
            bytes[offset + (size_t) i] = (juce::uint8) (left >> (8 * i));
            bytes[offset + 4 + (size_t) i] = (juce::uint8) (right >> (8 * i));
        }
    }

    juce::MemoryBlock blob;
    juce::uint8 header[8];

    for (int i = 0; i < 8; ++i)
        header[i] = (juce::uint8) (length >> (8 * i));

    blob.append (header, 8);
    blob.append (body.getData(), body.getSize());
    return blob;
}

juce::MemoryBlock decryptBlob (const juce::MemoryBlock& key, const juce::MemoryBlock& blob)
{
    if (key.isEmpty() || blob.getSize() < 8)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    juce::uint64 length = 0;

    for (int i = 7; i >= 0; --i)
        length = (length << 8) | bytes[i];

    // Bounding the claimed length by the bytes present comes before the rounding below, where a
    // huge value plus 7 would wrap around to a small one.
    if (length > blob.getSize() - 8)
        return {};

    const auto padded = (size_t) ((length + 7) / 8 * 8);

    if (blob.getSize() < padded + 16)
        return {};

    juce::MemoryBlock body (bytes + 8, padded + 8);
    const juce::BlowFish cipher (key.getData(), (int) key.getSize());

    // The cipher's result leaves out the padding it found, so it must equal the padded text size.
    if (cipher.decrypt (body.getData(), body.getSize()) != (int) padded)
        return {};

    const auto* plain = static_cast<const juce::uint8*> (body.getData());

    for (size_t i = padded; i < padded + 8; ++i)
        if (plain[i] != 8)
            return {};

    // The filler between text and padding must still be zero; a wrong key rarely gets this far.
    for (size_t i = (size_t) length; i < padded; ++i)
        if (plain[i] != 0)
            return {};

    return length == 0 ? juce::MemoryBlock() : juce::MemoryBlock (plain, (size_t) length);
}
} // namespace kestro::licensing
