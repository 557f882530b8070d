#pragma once

#include "shared/SharedRun.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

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

    A writer object writes the same document again and again (a store saving after each change)
    and keeps, for the object elements of the arrays it meets outside such elements, the values
    each element held and the text it made of them. An element that still holds those very
    values (the same names in the same order, each value the same stored bytes, which the kept
    copy holds on to) gets its earlier text back instead of being written again.
*/
class JsonWriter
{
public:
    JsonWriter();
    ~JsonWriter();

    /** The text of value, the same bytes as toMultiLineText, followed (past its size) by a zero
        byte; valid until the next call. */
    const std::string& write (const juce::var& value);

    /** Where the last write's text (and its zero byte) has the same bytes as the write before
        it, in increasing order of offset; empty after the first write. */
    const std::vector<SharedRun>& getSharedRuns() const { return sharedRuns; }

    /** Drops what the earlier writes kept. */
    void forget();

    /** The UTF-8 text of value. */
    static std::string toMultiLineText (const juce::var& value);

    /** Appends the UTF-8 text of value, written at the given indentation, to out. */
    static void append (std::string& out, const juce::var& value, int indent = 0);

    /** How JUCE writes a double in this form. */
    static std::string formatDouble (double value);

    /** What a writer keeps from one write to the next. */
    class Memory;

private:
    std::unique_ptr<Memory> memory;
    std::string text, previousText;
    std::vector<SharedRun> sharedRuns;

    JUCE_DECLARE_NON_COPYABLE (JsonWriter)
};

} // namespace kestro
