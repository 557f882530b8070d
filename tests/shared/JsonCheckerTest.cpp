/*
 * Checks which texts JsonChecker accepts under a set of Rules, and that what it accepts is parsed
 * to the same values as by JUCE's own parser. The first two tests are tables, one with a closed
 * list of keys and a required object, the other with open keys and small bounds. The last compares
 * JsonChecker::parse with juce::JSON::parse through sameValue, on chosen texts and then on random
 * ones from a generator built of small lambdas. The generator has to stay inside the rules, as a
 * refused text counts as a failure there.
 */
#include "shared/JsonChecker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using kestro::JsonChecker;

namespace
{
struct Case
{
    const char* name;
    std::string text;
    bool accepted;
    // Levels of nesting allowed, the outer object being the first; the default of 1 admits a flat
    // object.
    int maxDepth = 1;
};

// Built from a list with its length, since a string made from a plain literal would end at the
// first zero byte.
std::string raw (std::initializer_list<unsigned char> values) { return std::string (values.begin(), values.end()); }
} // namespace

TEST (JsonChecker, acceptsExactlyTheJsonObjectsWithinTheRules)
{
    const auto digits = [] (int n)
    { return std::string ((size_t) n, '7'); };
    const auto repeated = [] (const std::string& s, int n)
    {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };

    // The bounds show in pairs. With a depth of 3, an object holding an array that holds another
    // array fits; one more bracket does not. Eighteen digits pass and nineteen do not, in the
    // whole part and the fraction alike, and 1e0001 fails on its four exponent digits although its
    // value is 10. In the UTF-8 cases c0 af is a two-byte spelling of the one-byte slash, ed a0 80
    // is the surrogate U+D800, and f4 90 80 80 is U+110000, one past the last code point.
    const Case cases[] {
        { "empty object", "{}", true },
        { "white space around", " \r\n\t{ \"a\" : \"x\" }\n ", true },
        { "every value kind", "{\"a\": \"t\", \"b\": -0, \"c\": true, \"d\": false, \"e\": null}", true },
        { "eighteen digits", "{\"a\": -" + digits (18) + "." + digits (18) + "e-308}", true },
        { "escapes and UTF-8", "{\"a\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00 \xc3\xa9 \xf0\x9f\x98\x80\"}", true },
        { "what the client writes", juce::JSON::toString (juce::JSON::parse ("{\"a\": \"C:\\\\x y\", \"b\": 300000}")).toStdString(), true },
        { "nesting within the bound", "{\"a\": [[1], {}]}", true, 3 },

        { "empty", "", false },
        { "white space only", " ", false },
        { "an array", "[]", false },
        { "a string", "\"a\"", false },
        { "unknown key", "{\"a\": 1, \"z\": 2}", false },
        { "key given twice", "{\"a\": 1, \"a\": 2}", false },
        { "known key spelled with an escape", "{\"\\u0061\": 1}", false },
        { "unknown key inside a nested object", "{\"a\": {\"q\": 1}}", false, 3 },
        { "nested one level too deep", "{\"a\": [[[1]]]}", false, 3 },
        { "a value nested in a flat request", "{\"a\": []}", false },
        { "single quotes", "{'a': 1}", false },
        { "unquoted key", "{a: 1}", false },
        { "missing colon", "{\"a\" 1}", false },
        { "missing value", "{\"a\": }", false },
        { "trailing comma", "{\"a\": 1,}", false },
        { "missing comma", "{\"a\": 1 \"b\": 2}", false },
        { "unclosed", "{\"a\": 1", false },
        { "text after the object", "{} x", false },
        { "two objects", "{}{}", false },
        { "unterminated string", "{\"a\": \"x}", false },
        { "raw control character", "{\"a\": \"x\ty\"}", false },
        { "NUL byte in a string", raw ({ '{', '"', 'a', '"', ':', '"', 0, '"', '}' }), false },
        { "NUL byte after the object", raw ({ '{', '}', 0 }), false },
        { "escaped NUL", "{\"a\": \"\\u0000\"}", false },
        { "unknown escape", "{\"a\": \"\\q\"}", false },
        { "short \\u escape", "{\"a\": \"\\u12\"}", false },
        { "lone high surrogate", "{\"a\": \"\\ud83d\"}", false },
        { "lone low surrogate", "{\"a\": \"\\ude00\"}", false },
        { "high surrogate then a letter", "{\"a\": \"\\ud83d\\u0041\"}", false },
        { "invalid UTF-8", "{\"a\": \"\xe0\xa9\xff\"}", false },
        { "overlong UTF-8", "{\"a\": \"\xc0\xaf\"}", false },
        { "surrogate in UTF-8", "{\"a\": \"\xed\xa0\x80\"}", false },
        { "above U+10FFFF", "{\"a\": \"\xf4\x90\x80\x80\"}", false },
        { "truncated UTF-8 at the end", "{\"a\": \"\xc3", false },
        { "true misspelt", "{\"a\": tru}", false },
        { "NaN", "{\"a\": NaN}", false },
        { "plus sign", "{\"a\": +1}", false },
        { "leading zero", "{\"a\": 01}", false },
        { "minus alone", "{\"a\": -}", false },
        { "point without digits", "{\"a\": 1.}", false },
        { "point first", "{\"a\": .5}", false },
        { "exponent without digits", "{\"a\": 1e}", false },
        { "nineteen digits", "{\"a\": " + digits (19) + "}", false },
        { "nineteen fraction digits", "{\"a\": 1." + digits (19) + "}", false },
        { "four exponent digits", "{\"a\": 1e0001}", false },

        // Shapes that overflowed the parser's arithmetic or its stack.
        { "-z and 18 digits", "{\"a\": -z" + digits (18) + "}", false },
        { "-\" and digits", "{\"a\": -\"" + digits (18) + "}", false },
        { "1e and 10 digits", "{\"a\": 1e" + digits (10) + "}", false },
        { "-\"1, and 65,000 [", "[-\"1," + std::string (65000, '['), false },
        { "-\"1, and 65,000 [ in an object", "{\"a\": [-\"1," + std::string (65000, '['), false, 16 },
        { "[-], repeated", "{\"a\": " + repeated ("[-],", 16000), false, 16 },
    };

    JsonChecker::Rules rules;
    rules.knownKeys = { "a", "b", "c", "d", "e" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rules.maxDepth = c.maxDepth;
        // Pointer and length are passed, so a zero byte is part of the text and can be refused
        // instead of ending it.
        const auto result = JsonChecker::check (c.text.data(), c.text.size(), rules);
        EXPECT_EQ (result.wasOk(), c.accepted) << result.getErrorMessage();

        // What passes is always an object to JUCE's parser.
        if (result.wasOk())
        {
            juce::var parsed;
            EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()), parsed).wasOk());
            EXPECT_TRUE (parsed.isObject());
        }
    }
}

TEST (JsonChecker, openRulesTakeAnyValueAndBoundKeys)
{
    struct OpenCase
    {
        const char* name;
        std::string text;
        bool accepted;
    };

    // Builds an array of three objects with the keys k0, k1 and k2: no object is over its own
    // bound, but the three names together pass the maxDistinctKeys of 2 set below.
    std::string manyObjects = "[";
    for (int i = 0; i < 3; ++i)
        manyObjects += std::string (i > 0 ? "," : "") + "{\"k" + std::to_string (i) + "\": 1}";
    manyObjects += "]";

    // A repeated key counts once as a name but each time as a member: four objects with one "a"
    // each pass, while four times "a" in one object is over the bound of 3.
    const OpenCase cases[] {
        { "an array of objects", "[1, {\"x\": \"y\", \"z\": [true]}]", true },
        { "an object", "{\"x\": {\"y\": 1}}", true },
        { "a string alone", "\"a\"", false },
        { "a number alone", "-12.5e3", false },
        { "a word alone", "null", false },
        { "an empty key", "{\"\": 1}", false },
        { "an empty key inside an array", "[{\"x\": 1}, {\"\": 1}]", false },
        { "one name in many objects", "[{\"a\": 1}, {\"a\": 2}, {\"a\": 3}, {\"a\": 4}]", true },
        { "a key given twice", "{\"a\": 1, \"a\": 2}", true },
        { "more keys than an object may hold", "{\"a\": 1, \"a\": 2, \"a\": 3, \"a\": 4}", false },
        { "more names than the text may hold", manyObjects, false },
        { "a 24-digit id", "{\"id\": 123456789012345678901234}", false },
        { "60,000 [", std::string (60000, '['), false },
        { "text after the value", "[] []", false },
    };

    JsonChecker::Rules rules;
    // The top value may now be an array as well as an object, but still not a bare string, number
    // or word. knownKeys is left unset, which here admits any key but an empty one.
    rules.requireObject = false;
    rules.maxDepth = 3;
    rules.maxKeysPerObject = 3;
    rules.maxDistinctKeys = 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = JsonChecker::check (c.text.data(), c.text.size(), rules);
        EXPECT_EQ (result.wasOk(), c.accepted) << result.getErrorMessage();

        // What passes, JUCE's parser gives back; what it would not give back never passes.
        const auto parsed = JsonChecker::parse (c.text.data(), c.text.size(), rules);
        // Void can stand for refusal because a bare null, which would parse to void too, is not
        // accepted.
        EXPECT_EQ (! parsed.isVoid(), c.accepted);
    }
}

namespace
{
/** Equal as values and as types: an int is not an int64 nor a double, and properties keep their order. */
::testing::AssertionResult sameValue (const juce::var& a, const juce::var& b, const juce::String& where = "$")
{
    const auto kind = [] (const juce::var& v)
    {
        return v.isVoid() ? "void" : v.isUndefined() ? "undefined"
                                 : v.isInt()         ? "int"
                                 : v.isInt64()       ? "int64"
                                 : v.isDouble()      ? "double"
                                 : v.isBool()        ? "bool"
                                 : v.isString()      ? "string"
                                 : v.isArray()       ? "array"
                                 : v.isObject()      ? "object"
                                                     : "other";
    };

    // Types are compared before values, because var's == would let an int equal a double.
    // juce::String makes this a comparison of the text, not of two pointers.
    if (juce::String (kind (a)) != kind (b))
        return ::testing::AssertionFailure() << where << ": " << kind (a) << " against " << kind (b);

    if (const auto* items = a.getArray())
    {
        if (items->size() != b.getArray()->size())
            return ::testing::AssertionFailure() << where << ": " << items->size() << " items against " << b.getArray()->size();

        for (int i = 0; i < items->size(); ++i)
            if (auto same = sameValue (items->getReference (i), b.getArray()->getReference (i), where + "[" + juce::String (i) + "]"); ! same)
                return same;

        return ::testing::AssertionSuccess();
    }

    if (const auto* object = a.getDynamicObject())
    {
        const auto& mine = object->getProperties();
        const auto& theirs = b.getDynamicObject()->getProperties();

        if (mine.size() != theirs.size())
            return ::testing::AssertionFailure() << where << ": " << mine.size() << " properties against " << theirs.size();

        // Compared by position, not looked up by name, so a different order of properties is a
        // difference.
        for (int i = 0; i < mine.size(); ++i)
        {
            if (mine.getName (i) != theirs.getName (i))
                return ::testing::AssertionFailure() << where << ": property " << i << " is " << mine.getName (i).toString() << " against " << theirs.getName (i).toString();

            if (auto same = sameValue (mine.getValueAt (i), theirs.getValueAt (i), where + "." + mine.getName (i).toString()); ! same)
                return same;
        }

        return ::testing::AssertionSuccess();
    }

    // -0.0 and 0.0 are equal to ==, so the sign bit is compared as well; otherwise a lost minus
    // sign would go unnoticed.
    const auto differ = a.isDouble() ? ((double) a != (double) b || std::signbit ((double) a) != std::signbit ((double) b)) : a != b;

    if (differ)
        return ::testing::AssertionFailure() << where << ": " << a.toString() << " against " << b.toString();

    return ::testing::AssertionSuccess();
}
} // namespace

TEST (JsonChecker, whatPassesParsesAsJucesParserParsesIt)
{
    std::string records = "{\"active\": [";
    for (int i = 0; i < 50; ++i)
        records += std::string (i > 0 ? "," : "") + "{\"jobId\": \"1-" + std::to_string (i) + "\", \"productId\": " + std::to_string (i % 7)
                   + ", \"userId\": " + std::to_string (1500000000 + i) + ", \"runIsLast\": true, \"at\": null}";
    records += "]}";

    // The integers sit on both sides of 2147483647 and -2147483648, where a value stops fitting 32
    // bits and the choice between int and int64 matters. The text with "a" twice checks that both
    // parsers treat a repeated key alike.
    const std::string cases[] {
        "{}",
        "[]",
        " \r\n\t{ \"a\" : [ ] , \"b\" : { } }\n ",
        "{\"ints\": [0, -0, 7, -7, 2147483647, 2147483648, -2147483647, -2147483648, -2147483649, 123456789012345678, -123456789012345678]}",
        "{\"doubles\": [0.5, -0.5, 1e3, 1E+3, 2.5e-3, -0.0, 123456789012345678.123456789012345678, 1e308, 1e-308, 0.1]}",
        "{\"words\": [true, false, null]}",
        "{\"escapes\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20ac\\ud83d\\ude00 \\u0041 end\"}",
        "{\"utf-8\": \"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\", \"\xc3\xa9t\xc3\xa9\": 1}",
        "{\"esc\\u0061ped key\": 1, \"plain\": \"\"}",
        "{\"a\": 1, \"b\": 2, \"a\": 3}",
        "[[1, [2, [3]]], {\"x\": {\"y\": {\"z\": \"deep\"}}}]",
        records,
    };

    JsonChecker::Rules rules;
    rules.requireObject = false;
    rules.maxDepth = 8;

    const auto expectSame = [&] (const std::string& text)
    {
        SCOPED_TRACE (text.substr (0, 120));
        // ASSERT_TRUE returns from this lambda alone, so one refused text does not end the loops
        // that call it.
        ASSERT_TRUE (JsonChecker::check (text.data(), text.size(), rules).wasOk());
        EXPECT_TRUE (sameValue (JsonChecker::parse (text.data(), text.size(), rules), juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()))));
    };

    for (const auto& text : cases)
        expectSame (text);

    // Texts of every shape the grammar allows within the rules, from a fixed seed.
    juce::Random random (20261217);
    // Each piece is valid inside a string by itself, so they can be joined in any order. The
    // surrogate pair is one piece, since half of it would be refused.
    const char* const pieces[] { "a", "\\\"", "\\\\", "\\/", "\\b", "\\n", "\\t", "\\u00e9", "\\ud834\\udd1e", "\\u0001", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "'" };
    const auto text = [&]
    {
        std::string t = "\"";
        for (int i = random.nextInt (5); --i >= 0;)
            t += pieces[random.nextInt ((int) std::size (pieces))];
        return t + "\"";
    };
    // The first digit is 1 to 9, which rules out a leading zero. The loop adds at most most - 2
    // more: digits (18) gives 1 to 17 digits and digits (3) gives 1 or 2, within the checker's
    // bounds.
    const auto digits = [&] (int most)
    {
        std::string d (1, (char) ('1' + random.nextInt (9)));
        for (int i = random.nextInt (most); --i > 0;)
            d += (char) ('0' + random.nextInt (10));
        return d;
    };
    const auto number = [&]
    {
        std::string n = random.nextBool() ? "-" : "";
        // A lone 0 is added by hand because digits cannot produce one; with the sign this also
        // gives -0.
        n += random.nextInt (4) == 0 ? std::string ("0") : digits (18);
        if (random.nextInt (3) == 0)
            n += "." + digits (18);
        if (random.nextInt (4) == 0)
            n += std::string (random.nextBool() ? "e" : "E") + (random.nextBool() ? "-" : "") + digits (3);
        return n;
    };
    std::function<std::string (int)> value = [&] (int depth) -> std::string
    {
        // Kinds 6 and 7 are the containers, drawn while depth is below 7. The calls below start at
        // 2, inside a container of their own, so containers reach level 6 at most and stay under
        // the maxDepth of 8.
        const auto kind = random.nextInt (depth < 7 ? 8 : 6);
        const auto spaces = [&]
        { return std::string ((size_t) random.nextInt (2), random.nextBool() ? ' ' : '\n'); };

        switch (kind)
        {
            case 0:
                return text();
            case 1:
                return number();
            case 2:
                return random.nextBool() ? "true" : "false";
            case 3:
                return "null";
            case 4:
            case 5:
                return text();
            case 6:
            {
                std::string a = "[" + spaces();
                // i counts down to 0, so the comma is left out after the last item: with three
                // items i is 2, 1, 0.
                for (int i = random.nextInt (4); --i >= 0;)
                    a += value (depth + 1) + spaces() + (i > 0 ? "," : "");
                return a + "]";
            }
            default:
            {
                std::string o = "{" + spaces();
                for (int i = random.nextInt (4); --i >= 0;)
                    o += "\"k" + std::to_string (random.nextInt (3)) + (random.nextBool() ? "\\u00e9" : "") + "\"" + spaces() + ":" + value (depth + 1) + (i > 0 ? "," : "");
                return o + spaces() + "}";
            }
        }
    };

    // Even rounds wrap the value in an array and odd ones in an object, as a bare string or number
    // would be refused at the top.
    for (int i = 0; i < 2000; ++i)
        expectSame (i % 2 == 0 ? "[" + value (2) + "]" : "{\"top\": " + value (2) + "}");
}
