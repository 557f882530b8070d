#pragma once

#include "IdentifierCache.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

namespace kestro
{

/**
    Parses XML files that come from outside (presets, collections) from memory.

    JUCE's file-based XML parser resolves external entities from sibling files, so a
    hostile document could pull any readable file into its text. Here the file is read
    whole up to a size cap and parsed from the text, which resolves no external entity.
    The parser also recurses once per nesting level and has no bound of its own, so a
    loop that follows it step by step measures the depth (and the work) first.
*/
class BoundedXml
{
public:
    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;

    /** JUCE's parser recurses once per nesting level; deeper documents are refused. */
    static constexpr int maxDepth = 64;

    /** Each attribute becomes a property, inserted by a linear search. */
    static constexpr int maxAttributesPerElement = 4096;

    /** Tag and attribute names of one document. Each new name is inserted into JUCE's one
        sorted, process-wide pool of identifiers (O(n) each, so O(n^2) per file): 195,000
        names cost minutes of CPU. Presets hold dozens; this leaves room for one element with
        every attribute it may have, and costs tens of milliseconds at most. */
    static constexpr int maxDistinctNames = 5000;

    /** Asked now and then during a long parse; true gives up (nullptr). */
    using ShouldStop = std::function<bool()>;

    /** The document element, or nullptr when the file cannot be read, is larger than
        the cap, is not well-formed UTF-16 after a byte order mark, holds a NUL, is not an
        XML document, has a DTD, nests deeper than maxDepth, has an element with more than
        maxAttributesPerElement attributes or more than maxDistinctNames names, would cost
        the parser more than a few passes over the text, or when shouldStop said so. Text
        that is not well-formed UTF-8 is read as Windows-1252. */
    static std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, const ShouldStop& shouldStop = nullptr);

    /** The same for bytes already read. */
    static std::unique_ptr<juce::XmlElement> parseData (const void* data, size_t numBytes, const ShouldStop& shouldStop = nullptr);

    /** What ValueTree::fromXml makes of the element parseData would give (an invalid tree
        where it gives none), made without the XmlElement and with names from the reader's
        own cache (see XmlTreeReader): readers on several threads don't take turns on JUCE's
        identifier pool name by name. */
    static juce::ValueTree parseTree (const void* data, size_t numBytes, IdentifierCache& names, const ShouldStop& shouldStop = nullptr);
};

} // namespace kestro
