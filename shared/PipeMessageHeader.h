#pragma once

#include "shared/PipeProtocol.h"

#include <array>
#include <optional>

namespace backend::installer
{
/** The 16-byte little-endian header in front of every request and reply:
        command (or status in a reply), payload size, request id.
    */
struct PipeMessageHeader
{
    juce::uint32 command = 0; // the status in a reply
    juce::uint32 payloadSize = 0;
    juce::uint64 requestId = 0;

    using Bytes = std::array<juce::uint8, PipeLimits::headerSize>;

    Bytes toBytes() const noexcept;

    /** Decodes a header record; nothing unless it is exactly 16 bytes. */
    static std::optional<PipeMessageHeader> fromBytes (const void* data, size_t size) noexcept;

    bool operator== (const PipeMessageHeader& other) const noexcept
    {
        return command == other.command && payloadSize == other.payloadSize && requestId == other.requestId;
    }
};

/** The payload of terminateInstaller: the request id as 8 little-endian bytes. */
juce::MemoryBlock encodeRequestIdPayload (juce::uint64 requestId);

/** Reads the first 8 bytes of a terminateInstaller payload; nothing when it is shorter. */
std::optional<juce::uint64> decodeRequestIdPayload (const juce::MemoryBlock& payload) noexcept;

/** The UTF-8 bytes of a JSON object as the client writes it, without a terminator. */
juce::MemoryBlock encodeJsonPayload (const juce::var& object);
} // namespace backend::installer
