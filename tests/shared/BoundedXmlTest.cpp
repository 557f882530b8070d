#include "shared/BoundedXml.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kestro::BoundedXml;

namespace
{
juce::String nested (int levels, const juce::String& inner = {})
{
    return juce::String::repeatedString ("<a>", levels) + inner + juce::String::repeatedString ("</a>", levels);
}

juce::String attributes (int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text << "a" << i << "=\"\" ";
    return text;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    return BoundedXml::parseData (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

TEST (BoundedXml, DocumentsTheParserCannotTakeSafelyAreRefused)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool parsed;
    };

    const auto deep = juce::String::repeatedString ("<a>", 200000);

    const Case cases[] = {
        { "a preset", "<?xml version=\"1.0\"?>\n<patch><metadata name=\"x\"/><parameter_data/></patch>", true },
        { "64 levels", nested (BoundedXml::maxDepth), true },
        { "65 levels", nested (BoundedXml::maxDepth + 1), false },
        // Each level is one recursion of the parser: this overflowed its stack.
        { "200000 open tags", deep, false },
        { "levels inside an entity name", "<patch>&" + deep + ";</patch>", false },
        { "levels inside an attribute entity", "<patch x=\"&" + deep + ";\"/>", true },
        { "levels inside a comment", "<patch><!--" + deep + "--></patch>", true },
        { "levels inside CDATA", "<patch><![CDATA[" + deep + "]]></patch>", true },
        { "levels inside a quoted value", "<patch x=\"" + deep + "\"/>", true },
        { "closing tags hidden in a quoted value", "<patch>" + juce::String::repeatedString ("<a x=\"</a>\">", 100) + "</patch>", false },
        { "a DTD", "<!DOCTYPE patch [<!ENTITY e \"<a/>\">]><patch>&e;</patch>", false },
        // The parser used to read past the end of the text here.
        { "character reference at the very end", "<patch>&#x", false },
        { "character reference in an unterminated value", "<patch a=\"&#x", false },
        { "an entity that stands for markup", "<patch>&<a/>;</patch>", true },
        { "character reference at the end of an entity that stands for markup", "<patch>&<a>&#x;</patch>", false },
        { "not XML", "Zintra preset", false },
        // A missing tag name only ends the current element: the parser reads on in its parent.
        { "levels after a missing tag name", "<r><a><=" + deep, false },
        { "levels after a bang that is no comment", "<r><a><!x" + deep, false },
        { "levels after a bad attribute", "<r><a b c>" + deep, false },
        { "as many attributes as allowed", "<p " + attributes (BoundedXml::maxAttributesPerElement) + "/>", true },
        { "one attribute too many", "<p " + attributes (BoundedXml::maxAttributesPerElement + 1) + "/>", false },
        // Each "&" without a ";" makes the parser search the rest of the text.
        { "entities that never end", "<p>" + juce::String::repeatedString ("&", 1000000) + "</p>", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parse (c.text) != nullptr, c.parsed);
    }
}

TEST (BoundedXml, FilesAreReadWithinTheCap)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("preset.xml");

    // UTF-16 with a byte order mark, as some editors save it.
    juce::MemoryOutputStream utf16;
    utf16.writeByte ((char) 0xff);
    utf16.writeByte ((char) 0xfe);
    for (auto c : juce::String ("<patch name=\"x\"/>"))
        utf16.writeShort ((short) c);
    ASSERT_TRUE (file.replaceWithData (utf16.getData(), utf16.getDataSize()));
    const auto xml = BoundedXml::parseFile (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "x");

    auto large = "<patch notes=\"" + juce::String::repeatedString ("x", (int) BoundedXml::maxFileBytes) + "\"/>";
    ASSERT_TRUE (file.replaceWithText (large));
    EXPECT_EQ (BoundedXml::parseFile (file), nullptr);

    EXPECT_EQ (BoundedXml::parseFile (sandbox.root().getChildFile ("missing.xml")), nullptr);
    EXPECT_EQ (BoundedXml::parseFile (sandbox.root()), nullptr);
}

TEST (BoundedXml, TextIsReadAsUtf8ElseAsWindows1252AndANulIsRefused)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* value; // UTF-8; nullptr: refused
    };

    // A document "<p n="..."/>" whose value holds the bytes.
    const auto bytesOf = [] (std::initializer_list<unsigned char> bytes)
    { return std::string (bytes.begin(), bytes.end()); };
    const auto valueOf = [&] (std::initializer_list<unsigned char> middle)
    { return "<p n=\"" + bytesOf (middle) + "\"/>"; };

    const Case cases[] = {
        { "UTF-8 text", "<p n=\"\xc3\xa9 \xf0\x9f\x98\x80\"/>", "\xc3\xa9 \xf0\x9f\x98\x80" },
        { "UTF-8 after a byte order mark", "\xef\xbb\xbf<p n=\"\xc3\xa9\"/>", "\xc3\xa9" },
        { "Windows-1252 text", valueOf ({ 'C', 'a', 'f', 0xe9, ' ', 0xa9 }), "Caf\xc3\xa9 \xc2\xa9" },
        // JUCE's UTF-8 stepping took the following bytes (and the terminating NUL) as
        // continuation bytes; read as Windows-1252 each byte is one character.
        { "leads without continuations", valueOf ({ 0xd4, 0xd4, 0xd4 }), "\xc3\x94\xc3\x94\xc3\x94" },
        { "an overlong form", valueOf ({ 0xc0, 0xaf }), "\xc3\x80\xc2\xaf" },
        { "a stray continuation byte", valueOf ({ 0x80 }), "\xe2\x82\xac" },
        { "a lead cut off by the end", valueOf ({ 0xe2, 0x82 }), "\xc3\xa2\xe2\x80\x9a" },
        { "a surrogate", valueOf ({ 0xed, 0xa0, 0x80 }), "\xc3\xad\xc2\xa0\xe2\x82\xac" },
        { "a NUL inside", valueOf ({ 'a', 0 }), nullptr },
        { "a NUL inside Windows-1252 text", valueOf ({ 0xe9, 0 }), nullptr },
        { "a NUL at the end", std::string ("<p/>") + '\0', nullptr },
        { "UTF-16 holding a NUL", bytesOf ({ 0xff, 0xfe, '<', 0, 'p', 0, 0, 0, '/', 0, '>', 0 }), nullptr },
        { "UTF-16 of odd length", bytesOf ({ 0xff, 0xfe, '<', 0, 'p', 0, '/', 0, '>', 0, 0x20 }), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto xml = BoundedXml::parseData (c.bytes.data(), c.bytes.size());
        ASSERT_EQ (xml != nullptr, c.value != nullptr);

        if (xml != nullptr)
        {
            EXPECT_EQ (xml->getStringAttribute ("n"), juce::String::fromUTF8 (c.value));
        }
    }

    // One byte is no document; each is read from a block of exactly that size (0xfe and 0xff
    // were once taken for the start of a two-byte mark).
    for (int first = 0; first < 256; ++first)
    {
        SCOPED_TRACE ("the one byte " + std::to_string (first));
        const std::vector<unsigned char> one { (unsigned char) first };
        EXPECT_EQ (BoundedXml::parseData (one.data(), one.size()), nullptr);
    }
}

TEST (BoundedXml, DistinctNamesAreCountedPerDocument)
{
    // Each new name is an insertion into one process-wide sorted pool; falling names are the
    // dearest, each going to the front.
    // Children of one root, each "<before><number><after>", numbers falling.
    const auto children = [] (int count, const char* before, const char* after)
    {
        juce::MemoryOutputStream text;
        text << "<r>";
        for (int i = count; --i >= 0;)
            text << before << juce::String (i).paddedLeft ('0', 6) << after;
        return text.toString() + "</r>";
    };

    const auto elements = [&] (int count)
    { return children (count, "<e", "/>"); };
    const auto attributesOnMany = [&] (int count)
    { return children (count, "<e a", "=\"\"/>"); };

    struct Case
    {
        const char* name;
        juce::String text;
        bool parsed;
    };

    const Case cases[] = {
        { "as many names as allowed", elements (BoundedXml::maxDistinctNames - 1), true },
        { "one tag name too many", elements (BoundedXml::maxDistinctNames), false },
        { "one attribute name too many", attributesOnMany (BoundedXml::maxDistinctNames - 1), false },
        { "names repeated many times", "<r>" + juce::String::repeatedString ("<a b=\"\" c=\"\"/>", 20000) + "</r>", true },
        { "200,000 falling attribute names", attributesOnMany (200000), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parse (c.text) != nullptr, c.parsed);
    }
}

TEST (BoundedXml, AStopIsNoticedInsideOneLongDocument)
{
    const auto text = "<r>" + juce::String::repeatedString ("<a b=\"x\">text</a>", 40000) + "</r>";
    ASSERT_NE (parse (text), nullptr);

    int asked = 0;
    const auto stopOnSecondAsk = [&asked]
    { return ++asked >= 2; };
    EXPECT_EQ (BoundedXml::parseData (text.toRawUTF8(), text.getNumBytesAsUTF8(), stopOnSecondAsk), nullptr);
    EXPECT_EQ (asked, 2);
}
