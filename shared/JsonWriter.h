#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kestro
{

/**
    Writes a value as JSON text, byte for byte what juce::JSON::toString (value, false, 15) makes:
    the multi-line form with two-space indentation, CR LF line ends, empty objects as "{", a line
    end and the closing brace at the object's indentation, empty arrays as "[]", at most 15
    decimal places, non-finite numbers as null.

    JUCE's writer goes through an output stream and a string per character, which makes a large
    document slow to save; this one appends runs of bytes to one buffer. Objects of classes that
    write themselves differently, and values JSON has no form for, are handed to JUCE's writer.
*/
class JsonWriter
{
public:
    /** The UTF-8 text of value. */
    static std::string toMultiLineText (const juce::var& value);

    /** Appends the UTF-8 text of value, written at the given indentation, to out. */
    static void append (std::string& out, const juce::var& value, int indent = 0);

    /** How JUCE writes a double in this form. */
    static std::string formatDouble (double value);
};

} // namespace kestro
