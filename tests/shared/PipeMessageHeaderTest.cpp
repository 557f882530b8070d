/*
 * Checks the 16-byte pipe header in both directions against tables of expected frames, then its
 * refusal of wrong sizes and the separate eight-byte request id payload.
 */
#include "shared/PipeMessageHeader.h"
#include "support/PipeFrameTable.h"

#include <gtest/gtest.h>

using backend::installer::PipeMessageHeader;
using kestro::test::bytesOf;

TEST (PipeMessageHeader, everyCommandAndStatusHasItsBytes)
{
    for (const auto* table : { &kestro::test::requestFrames(), &kestro::test::replyFrames() })
    {
        for (const auto& c : *table)
        {
            SCOPED_TRACE (c.name);
            const PipeMessageHeader header { c.number, c.payloadSize, c.requestId };
            const auto expected = bytesOf (c.bytes);
            const auto bytes = header.toBytes();

            // Stops on a table row of the wrong length before its bytes are compared.
            ASSERT_EQ (expected.getSize(), 16u);
            EXPECT_EQ (juce::MemoryBlock (bytes.data(), bytes.size()), expected);

            // Decodes the table's bytes, not the ones just encoded, so a matching mistake in both
            // directions can't cancel out.
            const auto decoded = PipeMessageHeader::fromBytes (expected.getData(), expected.getSize());
            ASSERT_TRUE (decoded.has_value());
            EXPECT_TRUE (*decoded == header);
        }
    }
}

TEST (PipeMessageHeader, onlyRecordsOfExactlySixteenBytesAreHeaders)
{
    // Seventeen bytes, so the longest size tried below is still backed by real memory.
    const juce::uint8 bytes[17] = {};

    for (size_t size : { 0u, 1u, 15u, 17u })
    {
        SCOPED_TRACE (size);
        EXPECT_FALSE (PipeMessageHeader::fromBytes (bytes, size).has_value());
    }

    EXPECT_FALSE (PipeMessageHeader::fromBytes (nullptr, 16).has_value());
}

TEST (PipeMessageHeader, terminatePayloadIsTheRequestIdInEightBytes)
{
    EXPECT_EQ (backend::installer::encodeRequestIdPayload (0), bytesOf ("0000000000000000"));
    EXPECT_EQ (backend::installer::encodeRequestIdPayload (0x1122334455667788ull), bytesOf ("8877665544332211"));

    // The ninth byte is ignored and the first eight are read lowest byte first, giving 5; four
    // bytes are too few for an id.
    EXPECT_EQ (backend::installer::decodeRequestIdPayload (bytesOf ("0500000000000000ff")), 5u);
    EXPECT_FALSE (backend::installer::decodeRequestIdPayload (bytesOf ("05000000")).has_value());
}
