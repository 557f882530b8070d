#pragma once

#include "IdentifierCache.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace kestro
{

/**
    The one reader and writer of value trees kept as a zlib stream (RFC 1950) around
    JUCE's binary tree form: settings, preset files, the preset-browser library and
    collection files.

    JUCE's own binary reader trusts every count it reads, so a few hostile bytes can make
    it allocate gigabytes, and it returns a half-read tree on truncated data. Everything here
    is bounded instead: the file size, the inflated size, and a grammar walk over the
    inflated bytes (counts no larger than the bytes left, nesting depth, number of nodes,
    all bytes used) that must pass before JUCE's reader sees the data. Any failure gives an
    invalid tree; nothing is logged.
*/
class CompressedValueTree
{
public:
    static constexpr size_t maxFileBytes = 8 * 1024 * 1024;
    static constexpr size_t maxInflatedBytes = 32 * 1024 * 1024;
    static constexpr int maxDepth = 64;

    /** Trees, properties and array elements, counted together. */
    static constexpr int maxNodes = 200000;

    /** Far more than any preset or settings node holds. */
    static constexpr int maxPropertiesPerNode = 4096;

    /** Tree types and property names of one tree. Each new name is inserted into JUCE's
        one sorted, process-wide pool of identifiers (O(n) each, so O(n^2) per file):
        195,000 names cost a minute of CPU. Presets and libraries hold dozens; this leaves
        room for one node with every property it may have. */
    static constexpr int maxDistinctNames = 5000;

    /** Asked now and then while a large tree is inflated and walked; true gives up
        (an invalid tree). */
    using ShouldStop = std::function<bool()>;

    /** Reads a compressed tree file. Invalid when the path is empty, names nothing or a
        folder, the file cannot be opened or is too large, or its content is damaged. */
    static juce::ValueTree readFile (const juce::File& file, const ShouldStop& shouldStop = nullptr);

    /** Inflates and reads compressed tree bytes (as held in a file). */
    static juce::ValueTree fromCompressedData (const void* data, size_t numBytes, const ShouldStop& shouldStop = nullptr);

    /** Reads JUCE's uncompressed binary tree form, after the bounded grammar walk, as
        ValueTree::readFromStream reads it. Each name is looked up in JUCE's identifier pool
        once per call, or once while names lives when given (see IdentifierCache). */
    static juce::ValueTree fromData (const void* data, size_t numBytes, const ShouldStop& shouldStop = nullptr, IdentifierCache* names = nullptr);

    /** True when the bytes are exactly one well-formed tree within the limits. */
    static bool isWellFormed (const void* data, size_t numBytes, const ShouldStop& shouldStop = nullptr);

    /** The values one property has on the root's children, in their order, as readFile's tree
        would give them, without building the tree: JUCE's reader makes every name an identifier
        and every node an object, which costs most of a read. False where readFile would give an
        invalid tree; children without the property add nothing. */
    static bool readChildProperty (const juce::File& file, const juce::Identifier& name, juce::Array<juce::var>& values, const ShouldStop& shouldStop = nullptr);

    /** Inflates one zlib stream; false when it is damaged, incomplete or would exceed
        the limit. Bytes after the end of the stream are ignored. inflatedBytes, when given,
        receives how much was inflated, also when that failed: what the work cost (one byte
        past the limit when the stream went over it). */
    static bool inflate (const void* data, size_t numBytes, juce::MemoryBlock& result, size_t limit = maxInflatedBytes, const ShouldStop& shouldStop = nullptr, size_t* inflatedBytes = nullptr);

    /** The file bytes of a tree: its binary form through a zlib compressor at the
        default level. */
    static juce::MemoryBlock toCompressedData (const juce::ValueTree& tree);

    /** Reads a whole file of at most maxBytes; false when it cannot be opened or read,
        or is larger. */
    static bool loadFileBounded (const juce::File& file, size_t maxBytes, juce::MemoryBlock& result);
};

/** The reader under the name the settings and the catalog use. */
juce::ValueTree loadGzippedValueTree (const juce::File& file);

} // namespace kestro
