#pragma once

#include <juce_core/juce_core.h>

namespace kestro
{

/**
    Strict UTF-8 checks for text that comes from outside.

    JUCE's own test lets through a lead byte followed by bytes that are no continuation
    (it looks only at the value of the bytes together), and its character stepping then
    takes whatever follows the lead, the terminating NUL included: a text that passed it
    can make a walk step past its end. Everything that walks outside text checks it here.
*/
class Utf8Text
{
public:
    /** How surrogate code points (U+D800 to U+DFFF) count: JUCE writes unpaired UTF-16
        surrogates into its own binary forms, so those readers take them. */
    enum class Surrogates
    {
        refused,
        allowed
    };

    /** The length (1 to 4) of the well-formed sequence that starts at data[0], or 0 when
        there is none: a stray continuation byte, a lead without its continuations, an
        overlong form, a code point above U+10FFFF, or a surrogate when refused. A NUL
        byte is a sequence of 1. */
    static size_t sequenceLength (const juce::uint8* data, size_t available, Surrogates surrogates = Surrogates::refused) noexcept;

    /** True when every byte belongs to a well-formed sequence and none is NUL. */
    static bool isWellFormed (const void* data, size_t numBytes, Surrogates surrogates = Surrogates::refused) noexcept;
};

} // namespace kestro
