/*
 * Holds the expected header bytes for a set of requests and replies next to the field values they
 * stand for, so that encoded values or decoded bytes can be compared with them. Both tables are
 * rows of one struct, and bytesOf turns a row's hex text into raw bytes. Because the bytes are
 * literals and not computed, an encoder and a decoder that share the same mistake still disagree
 * with them.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kestro::test
{
/** The bytes of every header on the service socket, written out by hand once and
        checked by the codec, the client and the service tests alike.
    */
struct FrameCase
{
    const char* name;
    juce::uint32 number; // command, or status in a reply
    juce::uint32 payloadSize;
    juce::uint64 requestId;
    // Adjacent literals join to 32 hex digits, 16 bytes: four for number, four for payloadSize,
    // eight for requestId. A change of field order or width has to be made in every row.
    const char* bytes; // hex, little-endian fields
};

// Commands run from 0 to 13 without a gap, so the numbers on either side of 1 to 12 have a header
// too.
inline const std::vector<FrameCase>& requestFrames()
{
    // Least significant byte first: a payloadSize of 300 is 0x12c and reads 2c010000, 65536 is
    // 0x10000 and reads 00000100. The requestId 0x0102030405060708 has eight different bytes, so a
    // swapped or lost byte shows.
    static const std::vector<FrameCase> table {
        { "invalid0", 0, 0, 7, "00000000"
                               "00000000"
                               "0700000000000000" },
        { "executeInstaller", 1, 96, 1, "01000000"
                                        "60000000"
                                        "0100000000000000" },
        { "terminateInstaller", 2, 8, 1, "02000000"
                                         "08000000"
                                         "0100000000000000" },
        { "copyResource", 3, 60, 2, "03000000"
                                    "3c000000"
                                    "0200000000000000" },
        { "reserved4", 4, 0, 3, "04000000"
                                "00000000"
                                "0300000000000000" },
        { "ping", 5, 0, 1, "05000000"
                           "00000000"
                           "0100000000000000" },
        { "installPresetPack", 6, 300, 5, "06000000"
                                          "2c010000"
                                          "0500000000000000" },
        { "beginNewTransaction", 7, 0, 6, "07000000"
                                          "00000000"
                                          "0600000000000000" },
        { "reserved8", 8, 0, 7, "08000000"
                                "00000000"
                                "0700000000000000" },
        { "uninstallPresetPack", 9, 65536, 8, "09000000"
                                              "00000100"
                                              "0800000000000000" },
        { "uninstallExpansionPack", 10, 1, 0x0102030405060708ull, "0a000000"
                                                                  "01000000"
                                                                  "0807060504030201" },
        { "deleteResource", 11, 20, 0xffffffffffffffffull, "0b000000"
                                                           "14000000"
                                                           "ffffffffffffffff" },
        { "installerRunState", 12, 22, 12, "0c000000"
                                           "16000000"
                                           "0c00000000000000" },
        { "invalid13", 13, 0, 13, "0d000000"
                                  "00000000"
                                  "0d00000000000000" },
    };
    return table;
}

inline const std::vector<FrameCase>& replyFrames()
{
    // The id 0x100000000 needs more than 32 bits: its bytes are 0000000001000000, so an id cut to
    // its low half would read 0.
    static const std::vector<FrameCase> table {
        { "ok", 0, 0, 1, "00000000"
                         "00000000"
                         "0100000000000000" },
        { "invalidCommand", 1, 0, 2, "01000000"
                                     "00000000"
                                     "0200000000000000" },
        { "invalidParameters", 2, 0, 3, "02000000"
                                        "00000000"
                                        "0300000000000000" },
        { "failed", 3, 34, 4, "03000000"
                              "22000000"
                              "0400000000000000" },
        { "timedOut", 4, 19, 5, "04000000"
                                "13000000"
                                "0500000000000000" },
        { "cancelled", 5, 19, 6, "05000000"
                                 "13000000"
                                 "0600000000000000" },
        { "accessDenied", 6, 40, 0x100000000ull, "06000000"
                                                 "28000000"
                                                 "0000000001000000" },
    };
    return table;
}

// Two digits make one byte, so a row's 32 digits give a 16-byte block.
inline juce::MemoryBlock bytesOf (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}
} // namespace kestro::test
