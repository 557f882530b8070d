/*
 * Converts message headers and payloads to the bytes that travel over the socket, and headers and
 * request ids back, in one byte order whatever the machine.
 */
#include "shared/PipeMessageHeader.h"

namespace backend::installer
{
namespace
{
    // Shifting makes the result independent of the host's byte order: the 32-bit value 0x01020304
    // is stored as 04 03 02 01. dest must have room for sizeof (Int) bytes.
    template <typename Int>
    void storeLittleEndian (Int value, juce::uint8* dest) noexcept
    {
        for (size_t i = 0; i < sizeof (Int); ++i)
            dest[i] = static_cast<juce::uint8> ((static_cast<juce::uint64> (value) >> (8 * i)) & 0xff);
    }
} // namespace

PipeMessageHeader::Bytes PipeMessageHeader::toBytes() const noexcept
{
    Bytes bytes {};
    // The offsets 0, 4 and 8 follow from the field widths and must stay the ones fromBytes reads.
    storeLittleEndian (command, bytes.data());
    storeLittleEndian (payloadSize, bytes.data() + 4);
    storeLittleEndian (requestId, bytes.data() + 8);
    return bytes;
}

std::optional<PipeMessageHeader> PipeMessageHeader::fromBytes (const void* data, size_t size) noexcept
{
    if (data == nullptr || size != PipeLimits::headerSize)
        return std::nullopt;

    auto* bytes = static_cast<const juce::uint8*> (data);
    PipeMessageHeader header;
    // Values are taken as sent: payloadSize is not compared with maxPayloadSize here.
    header.command = juce::ByteOrder::littleEndianInt (bytes);
    header.payloadSize = juce::ByteOrder::littleEndianInt (bytes + 4);
    header.requestId = juce::ByteOrder::littleEndianInt64 (bytes + 8);
    return header;
}

juce::MemoryBlock encodeRequestIdPayload (juce::uint64 requestId)
{
    juce::uint8 bytes[8];
    storeLittleEndian (requestId, bytes);
    return juce::MemoryBlock (bytes, sizeof (bytes));
}

std::optional<juce::uint64> decodeRequestIdPayload (const juce::MemoryBlock& payload) noexcept
{
    // Bytes after the eighth are ignored, while fromBytes insists on an exact size.
    if (payload.getSize() < 8)
        return std::nullopt;

    return juce::ByteOrder::littleEndianInt64 (payload.getData());
}

juce::MemoryBlock encodeJsonPayload (const juce::var& object)
{
    const auto text = juce::JSON::toString (object);
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace backend::installer
