#include "CompressedValueTree.h"

#include "IdentifierCache.h"
#include "Utf8Text.h"

#include <zlib.h>

#include <string_view>
#include <unordered_set>

namespace kestro
{

namespace
{
    // Type bytes of JUCE's var stream form.
    enum VarMarker : juce::uint8
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
        markerUndefined = 9
    };

    /** Walks JUCE's binary tree grammar without building anything. It mirrors
        ValueTree::readFromStream and var::readFromStream, but refuses what they would
        misread: counts larger than the bytes left, empty names, negative sizes, unknown
        value types, size fields that disagree with the data, malformed UTF-8. */
    class TreeGrammarWalker
    {
    public:
        TreeGrammarWalker (const juce::uint8* d, size_t n, const CompressedValueTree::ShouldStop& stopCheck)
            : data (d), end (n), shouldStop (stopCheck)
        {
        }

        bool walkWhole()
        {
            return walkTree (1) && pos == end;
        }

        /** While walking, keeps the value of this property on each child of the root. */
        void collectChildProperty (const juce::String& name, juce::Array<juce::var>& values)
        {
            collectedName = name.toStdString();
            collected = &values;
        }

    private:
        const juce::uint8* data;
        size_t end;
        const CompressedValueTree::ShouldStop& shouldStop;
        size_t pos = 0;
        int nodes = 0;
        std::unordered_set<std::string_view> names;
        std::string collectedName;
        juce::Array<juce::var>* collected = nullptr;

        size_t remaining() const { return end - pos; }

        bool countNode()
        {
            if (++nodes > CompressedValueTree::maxNodes)
                return false;

            return shouldStop == nullptr || (nodes % 4096) != 0 || ! shouldStop();
        }

        /** A tree type or property name: each new one becomes a JUCE identifier. */
        bool readName()
        {
            const auto* start = reinterpret_cast<const char*> (data + pos);

            if (! readText (true))
                return false;

            names.emplace (start, std::strlen (start));
            return names.size() <= (size_t) CompressedValueTree::maxDistinctNames;
        }

        bool readCompressedInt (juce::int64& value)
        {
            if (remaining() < 1)
                return false;

            const auto sizeByte = data[pos++];
            const auto numBytes = (size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || remaining() < numBytes)
                return false;

            juce::uint32 raw = 0;

            for (size_t i = 0; i < numBytes; ++i)
                raw |= (juce::uint32) data[pos + i] << (8 * i);

            pos += numBytes;

            // JUCE reads the bytes as a signed 32-bit number, then applies the sign bit.
            const auto magnitude = (juce::int64) (juce::int32) raw;
            value = (sizeByte & 0x80) != 0 ? -magnitude : magnitude;
            return true;
        }

        bool readCount (juce::int64& count, size_t limit)
        {
            return readCompressedInt (count) && count >= 0 && (juce::uint64) count <= limit;
        }

        /** A zero-terminated UTF-8 text. */
        bool readText (bool mustBeNonEmpty)
        {
            const auto* start = data + pos;
            const auto* terminator = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));

            if (terminator == nullptr)
                return false;

            const auto length = (size_t) (terminator - start);

            if (mustBeNonEmpty && length == 0)
                return false;

            if (! Utf8Text::isWellFormed (start, length, Utf8Text::Surrogates::allowed))
                return false;

            pos += length + 1;
            return true;
        }

        bool walkTree (int depth)
        {
            if (depth > CompressedValueTree::maxDepth || ! countNode())
                return false;

            if (! readName())
                return false;

            juce::int64 numProperties = 0;

            // JUCE inserts each property with a linear search: many on one node cost seconds.
            if (! readCount (numProperties, remaining()) || numProperties > CompressedValueTree::maxPropertiesPerNode)
                return false;

            // JUCE's reader compares a repeated name's old value with the new one, and two
            // empty binary values are compared through null pointers. Its writer never
            // repeats a name.
            std::unordered_set<std::string_view> properties;

            for (juce::int64 i = 0; i < numProperties; ++i)
            {
                const auto* name = reinterpret_cast<const char*> (data + pos);

                if (! countNode() || ! readName() || ! properties.emplace (name).second)
                    return false;

                const auto valueStart = pos;

                if (! walkValue (depth + 1, end))
                    return false;

                if (collected != nullptr && depth == 2 && collectedName == name)
                {
                    juce::MemoryInputStream value (data + valueStart, pos - valueStart, false);
                    collected->add (juce::var::readFromStream (value));
                }
            }

            juce::int64 numChildren = 0;

            if (! readCount (numChildren, remaining()))
                return false;

            for (juce::int64 i = 0; i < numChildren; ++i)
                if (! walkTree (depth + 1))
                    return false;

            return true;
        }

        /** One value that must end at or before valueLimit (the end of an enclosing array). */
        bool walkValue (int depth, size_t valueLimit)
        {
            if (depth > CompressedValueTree::maxDepth)
                return false;

            juce::int64 numBytes = 0;

            if (! readCompressedInt (numBytes) || numBytes < 0)
                return false;

            if (numBytes == 0)
                return true; // a void value has no type byte

            if ((juce::uint64) numBytes > valueLimit - pos)
                return false;

            const auto valueEnd = pos + (size_t) numBytes;
            const auto marker = data[pos++];
            const auto payload = (size_t) numBytes - 1;

            switch (marker)
            {
                case markerInt:
                    return skipExactly (payload, 4);
                case markerInt64:
                case markerDouble:
                    return skipExactly (payload, 8);
                case markerBoolTrue:
                case markerBoolFalse:
                    return payload == 0;
                case markerUndefined:
                case markerBinary:
                    pos = valueEnd;
                    return true;

                case markerString:
                {
                    // JUCE writes the text with its terminating zero included in the size.
                    if (payload == 0 || data[valueEnd - 1] != 0)
                        return false;

                    if (! Utf8Text::isWellFormed (data + pos, payload - 1, Utf8Text::Surrogates::allowed))
                        return false;

                    pos = valueEnd;
                    return true;
                }

                case markerArray:
                {
                    juce::int64 count = 0;

                    if (! readCompressedInt (count) || count < 0 || pos > valueEnd || (juce::uint64) count > valueEnd - pos)
                        return false;

                    for (juce::int64 i = 0; i < count; ++i)
                        if (! countNode() || ! walkValue (depth + 1, valueEnd))
                            return false;

                    return pos == valueEnd;
                }

                default:
                    return false;
            }
        }

        bool skipExactly (size_t payload, size_t expected)
        {
            if (payload != expected)
                return false;

            pos += payload;
            return true;
        }
    };
    /** ValueTree::readFromStream's steps over bytes the walker passed, with names from a
        cache instead of one pool lookup each. */
    class TreeBuilder
    {
    public:
        TreeBuilder (const void* data, size_t numBytes, IdentifierCache& cache)
            : input (data, numBytes, false), names (cache)
        {
        }

        juce::ValueTree readTree()
        {
            juce::ValueTree tree (readName());
            const auto numProperties = input.readCompressedInt();

            for (int i = 0; i < numProperties; ++i)
            {
                const auto name = readName();
                tree.setProperty (name, juce::var::readFromStream (input), nullptr);
            }

            const auto numChildren = input.readCompressedInt();

            for (int i = 0; i < numChildren; ++i)
                tree.appendChild (readTree(), nullptr);

            return tree;
        }

    private:
        juce::MemoryInputStream input;
        IdentifierCache& names;

        juce::Identifier readName()
        {
            const auto* start = static_cast<const char*> (input.getData()) + input.getPosition();
            const auto length = std::strlen (start);
            input.skipNextBytes ((juce::int64) length + 1);
            return names.get (start, length);
        }
    };
} // namespace

bool CompressedValueTree::isWellFormed (const void* data, size_t numBytes, const ShouldStop& shouldStop)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxInflatedBytes)
        return false;

    return TreeGrammarWalker (static_cast<const juce::uint8*> (data), numBytes, shouldStop).walkWhole();
}

juce::ValueTree CompressedValueTree::fromData (const void* data, size_t numBytes, const ShouldStop& shouldStop, IdentifierCache* names)
{
    if (! isWellFormed (data, numBytes, shouldStop))
        return {};

    // The walk passed: every name is a non-empty UTF-8 text, every count fits what follows.
    IdentifierCache ownNames;
    return TreeBuilder (data, numBytes, names != nullptr ? *names : ownNames).readTree();
}

bool CompressedValueTree::inflate (const void* data, size_t numBytes, juce::MemoryBlock& result, size_t limit, const ShouldStop& shouldStop, size_t* inflatedBytes)
{
    result.reset();

    if (inflatedBytes != nullptr)
        *inflatedBytes = 0;

    if (data == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<uInt>::max())
        return false;

    z_stream stream {};

    if (inflateInit2 (&stream, MAX_WBITS) != Z_OK) // zlib header and Adler-32 trailer, no gzip
        return false;

    stream.next_in = static_cast<Bytef*> (const_cast<void*> (data));
    stream.avail_in = (uInt) numBytes;

    // Inflate straight into the result, doubling it up to one byte past the limit.
    size_t capacity = juce::jmin (limit + 1, juce::jmax ((size_t) 64 * 1024, numBytes * 8));
    size_t used = 0;
    int status = Z_OK;
    result.setSize (capacity);

    // At most a megabyte per step, so a stop is seen inside a large stream.
    constexpr size_t step = 1024 * 1024;

    for (;;)
    {
        if (used == capacity)
        {
            if (capacity > limit)
                break;

            capacity = juce::jmin (limit + 1, capacity * 2);
            result.setSize (capacity);
        }

        if (shouldStop != nullptr && shouldStop())
        {
            status = Z_OK;
            break;
        }

        const auto room = juce::jmin (step, capacity - used);
        stream.next_out = static_cast<Bytef*> (result.getData()) + used;
        stream.avail_out = (uInt) room;
        status = ::inflate (&stream, Z_NO_FLUSH);
        used += room - stream.avail_out;

        // Z_BUF_ERROR with room to write means the input ended early: truncated.
        if (status != Z_OK || used > limit)
            break;
    }

    inflateEnd (&stream);

    if (inflatedBytes != nullptr)
        *inflatedBytes = used;

    if (status != Z_STREAM_END || used > limit)
    {
        result.reset();
        return false;
    }

    result.setSize (used);
    return true;
}

bool CompressedValueTree::readChildProperty (const juce::File& file, const juce::Identifier& name, juce::Array<juce::var>& values, const ShouldStop& shouldStop)
{
    values.clearQuick();
    juce::MemoryBlock bytes, inflated;

    if (! loadFileBounded (file, maxFileBytes, bytes) || ! inflate (bytes.getData(), bytes.getSize(), inflated, maxInflatedBytes, shouldStop)
        || inflated.getSize() == 0)
        return false;

    TreeGrammarWalker walker (static_cast<const juce::uint8*> (inflated.getData()), inflated.getSize(), shouldStop);
    walker.collectChildProperty (name.toString(), values);

    if (walker.walkWhole())
        return true;

    values.clear();
    return false;
}

juce::ValueTree CompressedValueTree::fromCompressedData (const void* data, size_t numBytes, const ShouldStop& shouldStop)
{
    juce::MemoryBlock inflated;

    if (! inflate (data, numBytes, inflated, maxInflatedBytes, shouldStop))
        return {};

    return fromData (inflated.getData(), inflated.getSize(), shouldStop);
}

bool CompressedValueTree::loadFileBounded (const juce::File& file, size_t maxBytes, juce::MemoryBlock& result)
{
    result.reset();

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // Read one byte past the limit rather than trusting the reported length.
    juce::MemoryOutputStream out (result, false);
    const auto copied = out.writeFromInputStream (in, (juce::int64) maxBytes + 1);
    out.flush();

    if (copied < 0 || (size_t) copied > maxBytes)
    {
        result.reset();
        return false;
    }

    return true;
}

juce::ValueTree CompressedValueTree::readFile (const juce::File& file, const ShouldStop& shouldStop)
{
    juce::MemoryBlock bytes;

    if (! loadFileBounded (file, maxFileBytes, bytes))
        return {};

    return fromCompressedData (bytes.getData(), bytes.getSize(), shouldStop);
}

juce::MemoryBlock CompressedValueTree::toCompressedData (const juce::ValueTree& tree)
{
    juce::MemoryBlock result;

    {
        juce::MemoryOutputStream out (result, false);
        juce::GZIPCompressorOutputStream zipper (out);
        tree.writeToStream (zipper);
        zipper.flush();
    }

    return result;
}

juce::ValueTree loadGzippedValueTree (const juce::File& file)
{
    return CompressedValueTree::readFile (file);
}

} // namespace kestro
