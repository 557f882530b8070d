/*
 * Holds the program's own tree readers to JUCE's results, for XML text and for JUCE's binary tree
 * format. Each input goes through both readers, and describe flattens both trees to strings that
 * must be equal. JUCE's answer is the expected value, so no result is written out by hand, and a
 * text that JUCE refuses must be refused here too. Fixed texts cover chosen edge cases, and random
 * mixtures of markup fragments cover the rest.
 */
#include "shared/BoundedXml.h"
#include "shared/CompressedValueTree.h"

#include <gtest/gtest.h>

using kestro::BoundedXml;

namespace
{
/** Everything fromXml's tree holds, in order: types, each property's name, type and value,
    children. */
juce::String describe (const juce::ValueTree& tree)
{
    // A failed parse becomes a plain word, so two failures compare as equal and a failure never
    // equals a tree.
    if (! tree.isValid())
        return "invalid";

    juce::String text = tree.getType().toString() + "{";

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree[name];
        // Binary data is tagged apart because fromXml turns a base64: attribute that decodes into
        // binary and leaves other attributes as text. Without the tag, the two could look the
        // same.
        text << name.toString() << "=" << (value.isBinaryData() ? "bin:" + value.getBinaryData()->toBase64Encoding() : "str:" + value.toString()) << ";";
    }

    for (const auto& child : tree)
        text << describe (child);

    return text + "}";
}

juce::String viaJuce (const juce::String& text)
{
    // The pointer is null when the text doesn't parse; an invalid tree then stands for the
    // failure, as describe expects.
    const auto xml = BoundedXml::parseData (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return describe (xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree());
}

juce::String viaReader (const juce::String& text)
{
    // A new cache for each text, so no names carry over from an earlier one.
    kestro::IdentifierCache names;
    return describe (BoundedXml::parseTree (text.toRawUTF8(), text.getNumBytesAsUTF8(), names));
}
} // namespace

TEST (XmlTreeReader, readsEveryTextIntoTheTreeJucesParserAndFromXmlMake)
{
    const char* const cases[] {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<patch><metadata name=\"A &amp; B\" collection='Dusk'/><parameter_data a=\"1\" b=\"-0.5\"/></patch>",
        "<patch a=\"&lt;&gt;&quot;&apos;&AMP;\" b=\"&#65;&#x42;&#X43;&#0;&#x110000;\" c=\"&#xZ;\" d=\"&#;\" e=\"&unknown; &x\"/>",
        "<a>text &amp; more<b/>tail<![CDATA[<c/>]]><!-- <d/> --><e f='1'></e></a>",
        "<a>&<b x='1'/>;<c/></a>", // an entity that stands for markup adds its elements
        "<a>&<b>;</a>",
        "<a><b x='1' x='2'/></a>", // a name twice: JUCE's own parser reads it
        "<a base64:blob=\"QUJD\" base64:bad=\"!!\" base64:=\"QUJD\"/>",
        "<a base64:x=\"QUJD\" x=\"plain\"/>",
        "<a x=1 y='2'/>",
        "<a x='1' / >",
        "<a x></a>",
        "<a><b></a>",
        "<a><b/></c>",
        "< a/>",
        "<a>\r\n<b/>\r</a>",
        "<a x='unterminated/>",
        "<a><!-- unterminated </a>",
        "<a><![CDATA[ unterminated </a>",
        "<?xml unterminated <a/>",
        "<?pi?><!-- c --><a/><b/>",
        "<a>&unknown;<b/></a>",
        "<a>&#12345678901234;<b/></a>",
        "<a x=\"\xc3\xa9\xe2\x82\xac\" \xc3\xa9t\xc3\xa9=\"1\"><\xc3\xa9/></a>",
        "<a:b c.d=\"1\" e-f='2' _g='3'/>",
        "just text",
        "",
    };

    for (const auto* text : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (viaReader (juce::String::fromUTF8 (text)), viaJuce (juce::String::fromUTF8 (text)));
    }

    // Texts of every shape, well formed or not, from a fixed seed.
    juce::Random random (20261217);
    // Many of these are halves of a construct, such as "<!--" without its end or a lone quote, so
    // joining them at random often gives broken markup.
    const char* const pieces[] { "<", ">", "</", "/>", "<a", "<b", "</a>", " x=", "\"v\"", "'w'", "=", "\"", "'", " ", "\n", "\r", "&amp;", "&#x41;", "&#65;", "&foo;", "&<c/>;", "&", ";", "<!--", "-->", "<![CDATA[", "]]>", "<?p?>", "base64:", "QUJD", "\xc3\xa9", "&#x", "text", "<a x='1' y='2'>", "<b z=\"3\"/>" };

    for (int i = 0; i < 3000; ++i)
    {
        // The opening and closing tags of r are drawn separately, so about a quarter of the texts
        // have both and the others lack one or both.
        juce::String text (random.nextBool() ? "<r>" : "");

        // Adds 1 to 30 pieces.
        for (int n = 1 + random.nextInt (30); --n >= 0;)
            text << juce::String::fromUTF8 (pieces[random.nextInt ((int) std::size (pieces))]);

        if (random.nextBool())
            text << "</r>";

        SCOPED_TRACE (text);
        // Stops at the first difference, with the text that caused it in the trace.
        ASSERT_EQ (viaReader (text), viaJuce (text));
    }
}

TEST (XmlTreeReader, compressedTreesReadAsJucesReaderReadsThem)
{
    juce::ValueTree tree ("patch");
    tree.setProperty ("int", 7, nullptr);
    // The cast comes before the shift, since 1 << 40 doesn't fit in 32 bits.
    tree.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("ratio", 0.25, nullptr);
    tree.setProperty ("yes", true, nullptr);
    tree.setProperty ("text", "\xc3\xa9t\xc3\xa9", nullptr);
    tree.setProperty ("blob", juce::var (juce::MemoryBlock ("abc", 3)), nullptr);
    // An array inside an array, so reading list values has to recurse.
    tree.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    tree.setProperty ("void", juce::var(), nullptr);

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree child ("child");
        child.setProperty ("int", i, nullptr); // the same names again, on every child
        child.appendChild (juce::ValueTree ("grandchild").setProperty ("text", "x", nullptr), nullptr);
        tree.appendChild (child, nullptr);
    }

    juce::MemoryOutputStream bytes;
    // Writes JUCE's binary form without compression; both readers get these same bytes.
    tree.writeToStream (bytes);
    kestro::IdentifierCache names;
    const auto ours = kestro::CompressedValueTree::fromData (bytes.getData(), bytes.getDataSize(), nullptr, &names);
    const auto juces = juce::ValueTree::readFromData (bytes.getData(), bytes.getDataSize());

    EXPECT_EQ (describe (ours), describe (juces));
    // Compares the values themselves, where describe has turned numbers and lists into text.
    EXPECT_TRUE (ours.isEquivalentTo (juces));
    // Three types (patch, child, grandchild) and eight property names on the root. The int and
    // text of the descendants are repeats and add nothing.
    EXPECT_EQ (names.size(), 11u) << "each name looked up once";
}
