#include "shared/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using kestro::JsonWriter;

namespace
{
std::string juceText (const juce::var& v)
{
    return juce::JSON::toString (v, false, 15).toStdString();
}

juce::var object (std::initializer_list<std::pair<juce::String, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

/** A random tree of every kind of value the writer meets, strings with any bytes included. */
juce::var randomValue (juce::Random& random, int depth)
{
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
            return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt ({ -12, 12 }));
        case 5:
        {
            juce::MemoryBlock bytes ((size_t) random.nextInt (12));
            random.fillBitsRandomly (bytes.getData(), bytes.getSize());
            return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
        }
        case 6:
            return juce::String ("plain text with \"quotes\" and \\ ") + juce::String (random.nextInt (100));
        case 7:
        {
            juce::Array<juce::var> items;
            for (int i = random.nextInt (4); --i >= 0;)
                items.add (randomValue (random, depth + 1));
            return items;
        }
        default:
        {
            auto* o = new juce::DynamicObject();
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
        SCOPED_TRACE (c.name);
        EXPECT_EQ (JsonWriter::toMultiLineText (c.value), juceText (c.value));
    }

    for (int seed = 1; seed <= 300; ++seed)
    {
        juce::Random random (seed);
        const auto value = randomValue (random, 0);
        ASSERT_EQ (JsonWriter::toMultiLineText (value), juceText (value)) << "seed " << seed;
    }

    for (int seed = 1; seed <= 20000; ++seed)
    {
        juce::Random random (seed);
        const auto bits = (juce::uint64) random.nextInt64();
        double d;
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
    for (int i = 0; i < 2 * part; ++i)
        nested.add (i % 1500 == 0 ? juce::var (numbers) : juce::var (i));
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
        EXPECT_TRUE (JsonWriter::toMultiLineText (c.value) == juceText (c.value));
    }
}
