/*
 * Checks JsonWriter against JUCE's own JSON writer by comparing complete texts. The first two
 * tests feed the same value to the static toMultiLineText and to juceText, with hand-picked
 * values, seeded random ones and long arrays as input. That lets the last test take
 * toMultiLineText as its reference: it keeps one writer object, changes one document step by step
 * and compares the writer's text after each step. The copy of the previous text has to be replaced
 * last in each step, because the runs the writer reports point into it.
 */
#include "shared/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using kestro::JsonWriter;

namespace
{
// The false asks JUCE for text spread over several lines, and 15 is its limit on decimal places.
// Both are part of the format being compared, so changing either one changes what every test here
// expects.
std::string juceText (const juce::var& v)
{
    return juce::JSON::toString (v, false, 15).toStdString();
}

// Properties keep the order of the list, which the written text shows. A name given twice keeps
// its first position and takes the later value.
juce::var object (std::initializer_list<std::pair<juce::String, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    // The var holds a counted reference to the object, so the plain new above needs no delete.
    return juce::var (o);
}

/** A random tree of every kind of value the writer meets, strings with any bytes included. */
juce::var randomValue (juce::Random& random, int depth)
{
    // Containers come from 7 and 8, which can't be drawn once depth is above 4. The deepest
    // container is therefore at depth 4 with plain values at depth 5, and the recursion ends.
    switch (random.nextInt (depth > 4 ? 7 : 9))
    {
        case 0:
            return {};
        case 1:
            return random.nextBool();
        case 2:
            return random.nextInt();
        case 3:
            return random.nextInt64();
        case 4:
            // The range leaves out its end, so the exponent runs from -12 to 11. A draw of 0.75
            // with exponent 3 gives 0.25 * 1000 = 250.
            return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt ({ -12, 12 }));
        case 5:
        {
            // Between 0 and 11 bytes with no regard for UTF-8 rules. The block has no terminating
            // zero, so its size is passed along when the string is made.
            juce::MemoryBlock bytes ((size_t) random.nextInt (12));
            random.fillBitsRandomly (bytes.getData(), bytes.getSize());
            return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
        }
        case 6:
            return juce::String ("plain text with \"quotes\" and \\ ") + juce::String (random.nextInt (100));
        case 7:
        {
            juce::Array<juce::var> items;
            // Counts down from a draw of 0 to 3, so an empty array is one of the outcomes. A draw
            // of 3 runs the body for i = 2, 1 and 0.
            for (int i = random.nextInt (4); --i >= 0;)
                items.add (randomValue (random, depth + 1));
            return items;
        }
        default:
        {
            auto* o = new juce::DynamicObject();
            // Up to three properties share six possible names, so a name can come up twice. The
            // object then ends up with fewer properties than the loop has turns.
            for (int i = random.nextInt (4); --i >= 0;)
                o->setProperty ("k" + juce::String (random.nextInt (6)), randomValue (random, depth + 1));
            return juce::var (o);
        }
    }
}
} // namespace

TEST (JsonWriter, WritesWhatJucesWriterWrites)
{
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        juce::var value;
    };

    // The malformed string is 17 bytes: an overlong two-byte form, a three-byte sequence cut after
    // two, a lone ff and an encoded surrogate. The space after each is needed, since the letters
    // b, c, d and e are hex digits and would otherwise be read as part of the escape before them.
    const Case cases[] = {
        { "null", {} },
        { "undefined", juce::var::undefined() },
        { "booleans", juce::Array<juce::var> { true, false } },
        { "ints", juce::Array<juce::var> { 0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() } },
        { "int64s", juce::Array<juce::var> { (juce::int64) 0, std::numeric_limits<juce::int64>::min(), std::numeric_limits<juce::int64>::max() } },
        { "whole doubles", juce::Array<juce::var> { 0.0, -0.0, 1.0, -3.0, 999999.0, 1.0e6, 12345678.0, 4294967296.0 } },
        { "fractions", juce::Array<juce::var> { 0.5, 0.1, 1.0 / 3.0, 123456.789, -2.5e-7, 1.0e-5, 1.5e-5, 0.00001234 } },
        { "extremes", juce::Array<juce::var> { 1.0e300, -1.7976931348623157e308, 5.0e-324, 2.2250738585072014e-308 } },
        { "not finite", juce::Array<juce::var> { inf, -inf, std::nan ("") } },
        { "empty string", juce::String() },
        { "escapes", juce::String ("quote \" backslash \\ slash / \b\f\t\r\n \x01\x1f \x7f") },
        { "UTF-8", juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9") },
        { "malformed UTF-8", juce::String::fromUTF8 ("a\xc0\x8a b\xe2\x82 c\xff d\xed\xa0\x80 e", 17) },
        { "empty containers", object ({ { "o", object ({}) }, { "a", juce::Array<juce::var>() } }) },
        { "empty object at the top", object ({}) },
        { "escaped names", object ({ { "say \"hi\"\n", 1 }, { juce::String::fromUTF8 ("caf\xc3\xa9"), 2 } }) },
        { "nesting", object ({ { "a", juce::Array<juce::var> { juce::Array<juce::var> { 1, object ({ { "x", juce::Array<juce::var>() } }) }, object ({}) } } }) },
        { "a job record", object ({ { "jobId", "1765670400000-1f2e3d4c5b6a7988" }, { "productId", 12 }, { "state", "completed" }, { "progress", 100.0 }, { "formats", object ({ { "vst3", true }, { "aax", false } }) }, { "error", "" } }) },
    };

    for (const auto& c : cases)
    {
        // Puts the case's name into a failure message. The check below is an EXPECT, so the
        // remaining cases still run after a mismatch.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (JsonWriter::toMultiLineText (c.value), juceText (c.value));
    }

    // The seeds are fixed, so a failing tree can be built again from the number in the message.
    // ASSERT stops at the first one.
    for (int seed = 1; seed <= 300; ++seed)
    {
        juce::Random random (seed);
        const auto value = randomValue (random, 0);
        ASSERT_EQ (JsonWriter::toMultiLineText (value), juceText (value)) << "seed " << seed;
    }

    // Random bit patterns spread over the whole range of exponents, including very small and very
    // large doubles. The trees above don't get there, as their doubles stay within 5e10 of zero.
    for (int seed = 1; seed <= 20000; ++seed)
    {
        juce::Random random (seed);
        const auto bits = (juce::uint64) random.nextInt64();
        double d;
        // Copies the 64 bits unchanged into the double. A cast would convert the integer's value
        // instead and give whole numbers.
        std::memcpy (&d, &bits, sizeof (d));
        const juce::var value (d);
        ASSERT_EQ (JsonWriter::toMultiLineText (value), juceText (value)) << "bits " << bits;
    }
}

TEST (JsonWriter, LongArraysGiveTheSameText)
{
    // Histories of thousands of records, long arrays inside a long array, and an array of every
    // kind of value.
    constexpr int part = 2048;

    // Mixes short and long numbers and plain and escaped strings, so records differ in length.
    // Record 3 has progress 100.0 and an empty error, while record 5 has 5 / 7.0 and an error with
    // quotes and a line break.
    const auto records = [&] (int count)
    {
        juce::Array<juce::var> items;
        for (int i = 0; i < count; ++i)
            items.add (object ({ { "jobId", "h" + juce::String (i) }, { "progress", i % 3 == 0 ? 100.0 : i / 7.0 }, { "error", i % 5 == 0 ? "\"quoted\"\n" : "" } }));
        return items;
    };

    juce::Array<juce::var> numbers, nested, mixed;
    for (int i = 0; i < 2 * part; ++i)
        numbers.add (i);
    // Of the 4096 items, those at 0, 1500 and 3000 are arrays of 4096 numbers themselves, and the
    // rest are plain ints.
    for (int i = 0; i < 2 * part; ++i)
        nested.add (i % 1500 == 0 ? juce::var (numbers) : juce::var (i));
    // The count of 4103 is not a multiple of part. The cast comes before the shift, so the numbers
    // are 64-bit and too large for an int: i = 1 gives 8589934592.
    for (int i = 0; i < 2 * part + 7; ++i)
        mixed.add (i % 3 == 0 ? object ({ { "a", juce::Array<juce::var> { 1.5, juce::var(), true } } }) : i % 3 == 1 ? juce::var ((juce::int64) i << 33)
                                                                                                                     : juce::var (juce::String::fromUTF8 ("caf\xc3\xa9\t") + juce::String (i)));

    const struct
    {
        const char* name;
        juce::var value;
    } cases[] = {
        { "one element short of two parts", records (2 * part - 1) },
        { "two parts", records (2 * part) },
        { "four parts and a few", records (4 * part + 3) },
        { "long arrays in a long array", nested },
        { "every kind of value", object ({ { "history", mixed }, { "after", 1 } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Compares to a bool first, so a failure reports the case name and not two texts of many
        // thousands of lines.
        EXPECT_TRUE (JsonWriter::toMultiLineText (c.value) == juceText (c.value));
    }
}

namespace
{
// Its text comes from the override and not from its properties, so a writer that walks the
// properties itself would give something else. The quotes are part of the output and make it a
// valid JSON string.
struct SelfWriting : public juce::DynamicObject
{
    void writeAsJSON (juce::OutputStream& out, const juce::JSON::FormatOptions&) override { out << "\"written by itself\""; }
};
} // namespace

TEST (JsonWriter, AWriterGivesTheSameTextSaveAfterSave)
{
    // A document changed between writes the ways a store and its callers change one; each write
    // must give the whole writer's bytes, and each run it reports must hold the same bytes as
    // the text before (zero byte included).
    const auto record = [] (int i)
    { return object ({ { "jobId", "h" + juce::String (i) }, { "progress", 100.0 }, { "formats", object ({ { "vst3", true } }) }, { "paths", juce::Array<juce::var> { "/a", "/b" } } }); };

    juce::Array<juce::var> records;
    for (int i = 0; i < 200; ++i)
        records.add (record (i));

    auto document = object ({ { "before", "x" }, { "jobs", object ({ { "history", records } }) }, { "after", juce::Array<juce::var> { 1, 2.5, "three" } } });
    // Looks the array up again on each call, because some cases below replace the array or the
    // object around it and a kept pointer would dangle. It works while the history is at
    // jobs/history, so the cases that run while it is one level deeper spell out the path
    // themselves.
    const auto history = [&]
    { return document["jobs"]["history"].getArray(); };

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };

    // The cases build on each other: each changes the document as the one before left it, so their
    // order matters. Removing the first record and then inserting one brings the later records
    // back to their old indexes, and index 12 still means record h12.
    const Case cases[] = {
        { "nothing changed", [] {} },
        { "a record appended", [&]
          { history()->add (record (1000)); } },
        { "a string set in place", [&]
          { history()->getReference (5).getDynamicObject()->setProperty ("jobId", "changed"); } },
        { "a string set to the same text in a new string", [&]
          { history()->getReference (6).getDynamicObject()->setProperty ("jobId", juce::String ("h") + "6"); } },
        { "a double set in place", [&]
          { history()->getReference (7).getDynamicObject()->setProperty ("progress", 99.5); } },
        { "an int where a double was", [&]
          { history()->getReference (8).getDynamicObject()->setProperty ("progress", 100); } },
        { "a nested object changed in place", [&]
          { history()->getReference (9)["formats"].getDynamicObject()->setProperty ("vst3", false); } },
        { "a nested array changed in place", [&]
          { history()->getReference (10)["paths"].getArray()->add ("/c"); } },
        { "a property removed and added again (order changes)", [&]
          {
              // A property added again goes to the end, so this record now lists progress,
              // formats, paths and then jobId. The values are the same as before but the text is
              // not.
              auto* o = history()->getReference (11).getDynamicObject();
              o->removeProperty ("jobId");
              o->setProperty ("jobId", "h11");
          } },
        { "the first record removed", [&]
          { history()->remove (0); } },
        { "a record inserted first", [&]
          { history()->insert (0, record (2000)); } },
        { "two records swapped", [&]
          { history()->swap (20, 30); } },
        { "one record twice", [&]
          { history()->add (history()->getReference (40)); } },
        { "an object that writes itself in a record", [&]
          { history()->getReference (12).getDynamicObject()->setProperty ("own", juce::var (new SelfWriting())); } },
        { "the history one level deeper", [&]
          { document.getDynamicObject()->setProperty ("jobs", object ({ { "deeper", object ({ { "history", document["jobs"]["history"] } }) } })); } },
        { "the same array twice in the document", [&]
          { document.getDynamicObject()->setProperty ("copy", document["jobs"]["deeper"]["history"]); } },
        { "back to one level, a new array of the same records", [&]
          { document.getDynamicObject()->setProperty ("jobs", object ({ { "history", juce::Array<juce::var> (*document["jobs"]["deeper"]["history"].getArray()) } })); } },
        { "records cloned", [&]
          { document.getDynamicObject()->setProperty ("jobs", document["jobs"].clone()); } },
        { "a change before and after the history", [&]
          {
              // The new values are as long as the old ones, "x" to "y" and 2.5 to 3.5, so the
              // history between them stays at the same offset.
              document.getDynamicObject()->setProperty ("before", "y");
              document["after"].getArray()->set (1, 3.5);
          } },
    };

    JsonWriter writer;
    const auto& first = writer.write (document);
    // A copy is needed because the next write may reuse the memory behind the reference. The extra
    // byte is the terminating zero, which a run may cover.
    std::string previous (first.c_str(), first.size() + 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.change();
        const auto& text = writer.write (document);
        ASSERT_EQ (text, JsonWriter::toMultiLineText (document));
        ASSERT_EQ (text.c_str()[text.size()], '\0');

        // A run claims that length bytes at offset equal those at previousOffset in the text
        // before. With offset 110, previousOffset 100 and length 50, bytes 110 to 159 must match
        // the old 100 to 149. The bounds are asserted first, as memcmp would otherwise read past
        // the end.
        for (const auto& run : writer.getSharedRuns())
        {
            ASSERT_LE (run.previousOffset + run.length, previous.size());
            ASSERT_LE (run.offset + run.length, text.size() + 1);
            EXPECT_EQ (std::memcmp (text.c_str() + run.offset, previous.data() + run.previousOffset, run.length), 0);
        }

        // Done after the runs are checked, since they refer to the text of the write before this
        // one.
        previous.assign (text.c_str(), text.size() + 1);
    }
}
