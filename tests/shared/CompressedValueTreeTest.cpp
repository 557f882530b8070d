/*
 * Checks how a JUCE ValueTree is compressed, written and read back, and which input the reader
 * turns away. TreeBytes writes raw grammar bytes, the functions built on it shape whole trees of a
 * chosen size, and zlibOf wraps such bytes as a compressed stream. sampleTree goes the other way:
 * a real tree that JUCE serialises itself. Refusal shows up as an invalid tree or a false result.
 * The limits come from CompressedValueTree's own constants, with cases one past a limit in one
 * test and exactly on it in another.
 */
#include "shared/CompressedValueTree.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <string_view>

using kestro::CompressedValueTree;

namespace
{
/** Writes JUCE's binary tree grammar by hand, so tests can say exactly what is wrong. */
struct TreeBytes
{
    // The methods append here and return *this, so a tree is one chain in the order the grammar
    // needs: type, property count, properties, child count, children.
    juce::MemoryOutputStream out;

    TreeBytes& text (const char* s)
    {
        // The + 1 writes the terminating zero as well, which is how the format ends a string; text
        // ("") is thus a single zero byte.
        out.write (s, std::strlen (s) + 1);
        return *this;
    }
    TreeBytes& count (int n)
    {
        // JUCE's compressed int is a length byte followed by that many bytes, low byte first: 100
        // becomes 01 64, and 0 is the single byte 00.
        out.writeCompressedInt (n);
        return *this;
    }
    TreeBytes& byte (int b)
    {
        out.writeByte ((char) b);
        return *this;
    }
    TreeBytes& raw (std::initializer_list<int> bytes)
    {
        for (auto b : bytes)
            byte (b);
        return *this;
    }
    TreeBytes& intValue (int v)
    {
        // The size in front of a value counts its type byte too: 1 byte for the type and 4 for the
        // int make 5.
        count (5).byte (1);
        out.writeInt (v);
        return *this;
    }
    /** A childless, propertyless node. */
    TreeBytes& leaf (const char* type) { return text (type).count (0).count (0); }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

juce::MemoryBlock zlibOf (const juce::MemoryBlock& plain)
{
    juce::MemoryOutputStream out;
    {
        // The compressor writes the end of its stream when it is destroyed, so this scope has to
        // close before the block is taken; otherwise the result would be cut short.
        juce::GZIPCompressorOutputStream zipper (out);
        zipper.write (plain.getData(), plain.getSize());
    }
    return out.getMemoryBlock();
}

juce::ValueTree sampleTree()
{
    juce::ValueTree root ("MD_LIB");
    root.setProperty ("version", 3, nullptr);

    juce::ValueTree entry ("Patch");
    entry.setProperty ("name", juce::String::fromUTF8 ("Gl\xc3\xa4sern"), nullptr);
    // The cast comes before the shift, so this is 1099511627776 computed in 64 bits; a value that
    // fits an int would not show whether int64 survives.
    entry.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    entry.setProperty ("ratio", 0.25, nullptr);
    entry.setProperty ("favourite", true, nullptr);
    entry.setProperty ("off", false, nullptr);
    entry.setProperty ("blob", juce::var (juce::MemoryBlock ("\x01\x00\x02", 3)), nullptr);
    entry.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.5 } }, nullptr);
    entry.setProperty ("nothing", juce::var(), nullptr);
    entry.appendChild (juce::ValueTree ("inner").setProperty ("k", "v", nullptr), nullptr);
    root.appendChild (entry, nullptr);
    root.appendChild (juce::ValueTree ("Patch"), nullptr);
    return root;
}

juce::MemoryBlock plainBytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** `levels` trees, each the only child of the one before. */
juce::MemoryBlock nestedChain (int levels)
{
    TreeBytes b;
    // The last node gets child count 0 and the others 1, so nestedChain (3) writes the counts 1,
    // 1, 0. The root counts as the first level.
    for (int i = 0; i < levels; ++i)
        b.text ("n").count (0).count (i + 1 < levels ? 1 : 0);
    return b.block();
}

juce::MemoryBlock rootWithChildren (int children)
{
    // The root is a node as well, so the tree has children + 1 nodes. It uses just two names, root
    // and c, which keeps the cap on distinct names out of the node tests.
    TreeBytes b;
    b.text ("root").count (0).count (children);
    for (int i = 0; i < children; ++i)
        b.leaf ("c");
    return b.block();
}

/** One node with that many properties of distinct names: each costs a linear insertion. */
juce::MemoryBlock rootWithProperties (int properties)
{
    TreeBytes b;
    b.text ("root").count (properties);
    for (int i = 0; i < properties; ++i)
        b.text (("p" + juce::String (i)).toRawUTF8()).count (0);
    b.count (0);
    return b.block();
}
/** A root whose children each have a type of their own, in falling order (each new name
    goes to the front of JUCE's sorted identifier pool). */
juce::MemoryBlock rootWithDistinctChildren (int children)
{
    TreeBytes b;
    b.text ("root").count (0).count (children);
    // Padding to six digits makes text order match number order: 3 children give c000002, c000001,
    // c000000. With root that is children + 1 distinct names.
    for (int i = children; --i >= 0;)
        b.leaf (("c" + juce::String (i).paddedLeft ('0', 6)).toRawUTF8());
    return b.block();
}

/** Property names spread over several nodes, so no one node is over its own cap. */
juce::MemoryBlock distinctPropertiesOverNodes (int nodes, int propertiesEach)
{
    TreeBytes b;
    b.text ("root").count (0).count (nodes);
    for (int n = 0; n < nodes; ++n)
    {
        b.text ("c").count (propertiesEach);
        // The names stay distinct across nodes: with 2 nodes of 3 properties, node 0 has p0 to p2
        // and node 1 has p3 to p5. The type names root and c come on top of these.
        for (int i = 0; i < propertiesEach; ++i)
            b.text (("p" + juce::String (n * propertiesEach + i)).toRawUTF8()).count (0);
        b.count (0);
    }
    return b.block();
}
} // namespace

TEST (CompressedValueTree, RoundTripKeepsTypesPropertiesAndChildren)
{
    kestro::test::Sandbox sandbox;
    const auto tree = sampleTree();
    const auto file = sandbox.root().getChildFile ("lib.kestro");

    // Written the way the instruments write it: JUCE's compressor in its default settings.
    {
        // FileOutputStream appends to a file that exists, so an old one is removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        // Declared after the file stream and so destroyed before it: the compressor can still
        // write its end into out, and the file is closed before it is read below.
        juce::GZIPCompressorOutputStream zipper (out);
        tree.writeToStream (zipper);
    }

    const auto fromJuceFile = CompressedValueTree::readFile (file);
    ASSERT_TRUE (fromJuceFile.isValid());
    EXPECT_TRUE (fromJuceFile.isEquivalentTo (tree)) << fromJuceFile.toXmlString();
    // isEquivalentTo compares values with var's ==, under which an int64 equals a double of the
    // same amount, so the stored types are checked on their own.
    EXPECT_TRUE (fromJuceFile.getChild (0)["big"].isInt64());
    EXPECT_TRUE (fromJuceFile.getChild (0)["blob"].isBinaryData());

    const auto ours = CompressedValueTree::toCompressedData (tree);
    EXPECT_TRUE (CompressedValueTree::fromCompressedData (ours.getData(), ours.getSize()).isEquivalentTo (tree));
    EXPECT_TRUE (kestro::loadGzippedValueTree (file).isEquivalentTo (tree));

    // One property of the root's children, read without the tree: each kind of value as the tree
    // holds it, children without it skipped, and nothing of a grandchild's or the root's own.
    for (const auto* name : { "name", "big", "ratio", "favourite", "blob", "list", "nothing", "k", "version", "absent" })
    {
        SCOPED_TRACE (name);
        // wanted is collected with getPropertyPointer, which is null for an absent property but
        // not for a void one. So "nothing" expects one void value, while "k", "version" and
        // "absent" expect none.
        juce::Array<juce::var> wanted, values;
        for (const auto& child : tree)
            if (const auto* value = child.getPropertyPointer (name))
                wanted.add (*value);

        // Success means the file could be read, not that the property was found: "absent" returns
        // true with an empty array.
        ASSERT_TRUE (CompressedValueTree::readChildProperty (file, name, values));
        ASSERT_EQ (values.size(), wanted.size());
        for (int i = 0; i < values.size(); ++i)
            EXPECT_TRUE (values[i].equalsWithSameType (wanted[i]) || (values[i].isBinaryData() && *values[i].getBinaryData() == *wanted[i].getBinaryData())
                         || (values[i].isArray() && juce::JSON::toString (values[i]) == juce::JSON::toString (wanted[i])));
    }
}

TEST (CompressedValueTree, AnUnpairedSurrogateIsReadBackAsJuceWritesIt)
{
    // Text from UTF-16 with an unpaired surrogate (a name from a Windows file, say): JUCE keeps the
    // surrogate as a code point of its own and writes it as one into the binary form.
    const juce::CharPointer_UTF16::CharType units[] = { 'a', (juce::CharPointer_UTF16::CharType) 0xd800, 'b', 0 };
    const juce::String text (juce::CharPointer_UTF16 { units });

    juce::ValueTree tree ("Patch");
    tree.setProperty ("name", text, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);

    // The length is given because the data holds zeros; built from the pointer alone, the view
    // would end after the type name.
    const std::string_view bytes (static_cast<const char*> (out.getData()), out.getDataSize());
    // 0xd800 in three-byte form is ed a0 80. The b is spelled \x62 because a plain b after \x80
    // would be read as another hex digit of that escape.
    EXPECT_NE (bytes.find ("a\xed\xa0\x80\x62"), std::string_view::npos) << "the surrogate between a and b";

    const auto read = CompressedValueTree::fromData (out.getData(), out.getDataSize());
    ASSERT_TRUE (read.isValid());
    EXPECT_EQ (read["name"].toString(), text);
}

TEST (CompressedValueTree, UnreadableFilesGiveAnInvalidTree)
{
    kestro::test::Sandbox sandbox;
    const auto& root = sandbox.root();
    const auto good = CompressedValueTree::toCompressedData (sampleTree());

    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock badChecksum (good);
    // A zlib stream ends with its four-byte Adler-32 checksum. Flipping bits in the last byte
    // leaves the compressed data intact, so the checksum comparison alone can expose it.
    static_cast<char*> (badChecksum.getData())[badChecksum.getSize() - 1] ^= 0x55;

    juce::MemoryBlock gzipFile;
    {
        // On leaving the scope the compressor finishes into out first, then out trims gzipFile to
        // the bytes written; gzipFile is not complete before that.
        juce::MemoryOutputStream out (gzipFile, false);
        juce::GZIPCompressorOutputStream zipper (out, -1, 31); // gzip header, not zlib
        sampleTree().writeToStream (zipper);
    }

    juce::MemoryBlock randomBytes (4096);
    juce::Random (7).fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());

    // Just over the file cap, though a valid stream: the size alone refuses it.
    juce::MemoryBlock oversized (good);
    oversized.setSize (CompressedValueTree::maxFileBytes + 1, true);

    struct Case
    {
        const char* name;
        juce::File file;
        std::optional<juce::MemoryBlock> content;
    };

    const Case cases[] = {
        { "empty path", juce::File(), std::nullopt },
        { "nothing there", root.getChildFile ("missing.kestro"), std::nullopt },
        { "a folder", root.getChildFile ("folder.kestro"), std::nullopt },
        { "zero bytes", root.getChildFile ("empty.kestro"), juce::MemoryBlock() },
        { "uncompressed tree", root.getChildFile ("plain.kestro"), plainBytesOf (sampleTree()) },
        { "random bytes", root.getChildFile ("random.kestro"), randomBytes },
        { "half a file", root.getChildFile ("half.kestro"), truncated },
        { "checksum damaged", root.getChildFile ("adler.kestro"), badChecksum },
        { "gzip instead of zlib", root.getChildFile ("gzip.kestro"), gzipFile },
        { "larger than the cap", root.getChildFile ("huge.kestro"), oversized },
    };

    root.getChildFile ("folder.kestro").createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // replaceWithData deletes the file when given zero bytes, so the empty file has to be made
        // with create.
        if (c.content && c.content->isEmpty())
        {
            ASSERT_TRUE (c.file.create().wasOk());
        }
        else if (c.content)
        {
            ASSERT_TRUE (c.file.replaceWithData (c.content->getData(), c.content->getSize()));
        }

        EXPECT_FALSE (CompressedValueTree::readFile (c.file).isValid());
        // The array starts with an entry to show that a failed read empties it, so a caller cannot
        // take old values for a result.
        juce::Array<juce::var> values { "left over" };
        EXPECT_FALSE (CompressedValueTree::readChildProperty (c.file, "name", values));
        EXPECT_TRUE (values.isEmpty());
    }
}

TEST (CompressedValueTree, HostileGrammarIsRefusedBeforeJuceReadsIt)
{
    struct Case
    {
        const char* name;
        // The uncompressed form. Some cases are a single byte off: the array shorter than its size
        // claims 5 bytes, but the type byte, a count of one as 01 01 and one void item as 00 use
        // 4.
        juce::MemoryBlock bytes;
    };

    // raw spells the awkward compressed ints byte by byte. The top bit of the length byte marks a
    // negative number, so 04 ff ff ff 7f is 2147483647 and 81 01 is -1. A length of five is more
    // than an int holds.
    const Case cases[] = {
        // Unbounded, JUCE would reserve memory for two billion properties or children.
        { "property count beyond the data", TreeBytes().text ("a").raw ({ 0x04, 0xff, 0xff, 0xff, 0x7f }).block() },
        { "child count beyond the data", TreeBytes().text ("a").count (0).raw ({ 0x04, 0xff, 0xff, 0xff, 0x7f }).block() },
        { "negative property count", TreeBytes().text ("a").raw ({ 0x81, 0x01 }).count (0).block() },
        { "count of five bytes", TreeBytes().text ("a").raw ({ 0x05, 1, 0, 0, 0, 0 }).count (0).block() },
        { "empty root type", TreeBytes().text ("").count (0).count (0).block() },
        { "type without terminator", TreeBytes().raw ({ 'a', 'b' }).block() },
        { "invalid UTF-8 in a type", TreeBytes().raw ({ 0xc3, 0x28, 0 }).count (0).count (0).block() },
        { "empty property name", TreeBytes().text ("a").count (1).text ("").intValue (1).count (0).block() },
        // JUCE stops at an invalid child and returns the half-read tree.
        { "child with an empty type", TreeBytes().text ("a").count (0).count (2).leaf ("b").leaf ("").block() },
        { "missing child", TreeBytes().text ("a").count (0).count (2).leaf ("b").block() },
        { "bytes after the tree", TreeBytes().leaf ("a").byte (0).block() },
        { "int value of the wrong size", TreeBytes().text ("a").count (1).text ("p").count (3).byte (1).raw ({ 1, 2 }).count (0).block() },
        { "text value without its zero", TreeBytes().text ("a").count (1).text ("p").count (3).byte (5).raw ({ 'x', 'y' }).count (0).block() },
        { "unknown value type", TreeBytes().text ("a").count (1).text ("p").count (1).byte (10).count (0).block() },
        { "negative value size", TreeBytes().text ("a").count (1).text ("p").raw ({ 0x81, 0x05 }).byte (1).count (0).block() },
        { "binary value longer than the data", TreeBytes().text ("a").count (1).text ("p").raw ({ 0x04, 0xff, 0xff, 0xff, 0x0f }).byte (8).count (0).block() },
        { "array count beyond its size", TreeBytes().text ("a").count (1).text ("p").count (3).byte (7).count (100).byte (0).count (0).block() },
        { "array shorter than its size", TreeBytes().text ("a").count (1).text ("p").count (5).byte (7).count (1).byte (0).byte (0).count (0).block() },
        { "65 levels deep", nestedChain (CompressedValueTree::maxDepth + 1) },
        { "too many nodes", rootWithChildren (CompressedValueTree::maxNodes) },
        // 199,999 properties took seconds per file to insert.
        { "a property named twice", TreeBytes().text ("a").count (2).text ("p").count (1).byte (8).text ("p").count (1).byte (8).count (0).block() },
        { "too many properties on one node", rootWithProperties (CompressedValueTree::maxPropertiesPerNode + 1) },
        // 195,000 falling names took a minute of CPU to insert into the identifier pool.
        { "one distinct type too many", rootWithDistinctChildren (CompressedValueTree::maxDistinctNames) },
        { "195,000 distinct types", rootWithDistinctChildren (195000) },
        { "distinct property names over several nodes", distinctPropertiesOverNodes (2, CompressedValueTree::maxDistinctNames / 2) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (CompressedValueTree::isWellFormed (c.bytes.getData(), c.bytes.getSize()));

        const auto compressed = zlibOf (c.bytes);
        EXPECT_FALSE (CompressedValueTree::fromCompressedData (compressed.getData(), compressed.getSize()).isValid());
    }
}

TEST (CompressedValueTree, TreesAtTheLimitsStillRead)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // Partners of the refused cases, one step lower: maxNodes - 1 children plus the root make
    // maxNodes nodes, and maxDistinctNames - 1 child types plus root make maxDistinctNames names.
    const Case cases[] = {
        { "64 levels deep", nestedChain (CompressedValueTree::maxDepth) },
        { "as many nodes as allowed", rootWithChildren (CompressedValueTree::maxNodes - 1) },
        { "as many properties as allowed", rootWithProperties (CompressedValueTree::maxPropertiesPerNode) },
        { "undefined value", TreeBytes().text ("a").count (1).text ("p").count (1).byte (9).count (0).block() },
        { "void value", TreeBytes().text ("a").count (1).text ("p").count (0).count (0).block() },
        { "empty binary value", TreeBytes().text ("a").count (1).text ("p").count (1).byte (8).count (0).block() },
        { "as many distinct names as allowed", rootWithDistinctChildren (CompressedValueTree::maxDistinctNames - 1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (CompressedValueTree::fromData (c.bytes.getData(), c.bytes.getSize()).isValid());
    }

    // An empty binary value is written and read back the same (compared as bytes: JUCE
    // compares two of them through null pointers).
    const auto emptyBinary = TreeBytes().text ("a").count (1).text ("p").count (1).byte (8).count (0).block();
    const auto tree = CompressedValueTree::fromData (emptyBinary.getData(), emptyBinary.getSize());
    const auto written = CompressedValueTree::toCompressedData (tree);
    EXPECT_EQ (plainBytesOf (CompressedValueTree::fromCompressedData (written.getData(), written.getSize())), emptyBinary);
}

TEST (CompressedValueTree, AStopIsNoticedInsideOneLargeTree)
{
    const auto compressed = zlibOf (rootWithChildren (100000));
    ASSERT_TRUE (CompressedValueTree::fromCompressedData (compressed.getData(), compressed.getSize()).isValid());

    int asked = 0;
    // The first question is answered with no, so the read gets under way; the yes comes at the
    // second, which shows that the question is repeated within one tree.
    const auto stopOnSecondAsk = [&asked]
    { return ++asked >= 2; };
    EXPECT_FALSE (CompressedValueTree::fromCompressedData (compressed.getData(), compressed.getSize(), stopOnSecondAsk).isValid());
    EXPECT_EQ (asked, 2);
}

TEST (CompressedValueTree, InflationStopsAtTheCap)
{
    // Zeros compress about a thousandfold: a bomb against a reader without a cap.
    juce::MemoryBlock zeros (CompressedValueTree::maxInflatedBytes + 1, true);
    const auto bomb = zlibOf (zeros);
    ASSERT_LT (bomb.getSize(), (size_t) 64 * 1024);

    juce::MemoryBlock inflated;
    EXPECT_FALSE (CompressedValueTree::inflate (bomb.getData(), bomb.getSize(), inflated));
    // A refused stream leaves no partial output behind.
    EXPECT_EQ (inflated.getSize(), 0u);
    EXPECT_FALSE (CompressedValueTree::fromCompressedData (bomb.getData(), bomb.getSize()).isValid());

    // The same stream within a larger limit inflates completely.
    EXPECT_TRUE (CompressedValueTree::inflate (bomb.getData(), bomb.getSize(), inflated, zeros.getSize()));
    // The limit passed equals the inflated size exactly, so output that just reaches its limit is
    // still accepted.
    EXPECT_EQ (inflated, zeros);
}
