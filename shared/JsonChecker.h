#pragma once

#include <juce_core/juce_core.h>

namespace kestro
{
/**
    Decides whether bytes from outside may be handed to JUCE's JSON parser at all.

    That parser is no JSON parser: it recurses once per nesting level, takes any character
    after a '-' as a digit, accepts quotes of either kind and escapes of its own, adds up a
    number's digits in integers that overflow, and makes every key a process-wide Identifier
    (one sorted pool, so each new name costs a search and an insert). So nothing is guessed
    about what it would do: the text is tokenised exactly as the JSON grammar writes it
    (RFC 8259, strict UTF-8), in one pass without recursion, and only a value within the
    rules passes.
*/
class JsonChecker
{
public:
    struct Rules
    {
        /** Levels of objects and arrays allowed; 1 is one flat object. */
        int maxDepth = 1;

        /** True: the text must be one object. False: an object or an array (JUCE's
            parser gives back nothing for a plain value at the top). */
        bool requireObject = true;

        /** When not empty, the only keys an object may hold, spelled exactly (a key written
            with escapes matches none of them), each at most once per object. When empty,
            any key. */
        juce::StringArray knownKeys;

        /** JUCE keeps an object's properties in a list it searches on each insert. */
        int maxKeysPerObject = 1024;

        /** Names across the whole text, each a new entry in JUCE's identifier pool. */
        int maxDistinctKeys = 4096;
    };

    /** A number's integer part and its fraction each hold at most this many digits: 18
        always fit the 64-bit sum JUCE's parser keeps. */
    static constexpr int maxDigits = 18;

    /** JUCE's parser adds the exponent's digits up in an int. */
    static constexpr int maxExponentDigits = 3;

    /** Ok when the bytes are exactly one JSON value (white space around it allowed) within
        the rules; otherwise a short reason, with the byte offset where reading stopped. */
    static juce::Result check (const void* data, size_t numBytes, const Rules& rules);

    /** What JUCE's parser makes of the bytes once they pass check, value for value and type for
        type, made without that parser's costs (a pooled name looked up per object, a string
        built a character at a time); void when they don't pass. */
    static juce::var parse (const void* data, size_t numBytes, const Rules& rules);
};
} // namespace kestro
