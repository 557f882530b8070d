#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{
/** The session file's cipher: an 8-byte little-endian plaintext length, then the plaintext
        padded with zeros to a multiple of 8 and followed by eight bytes of value 8, each 8-byte
        block enciphered on its own with Blowfish. */
juce::MemoryBlock encryptBlob (const juce::MemoryBlock& key, const juce::MemoryBlock& plain);

/** The plaintext, or an empty block when any check fails. */
juce::MemoryBlock decryptBlob (const juce::MemoryBlock& key, const juce::MemoryBlock& blob);

/** The platform word followed by the current user's account name. */
juce::String getAccountText();
} // namespace kestro::licensing
