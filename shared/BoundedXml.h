#pragma once

#include <juce_core/juce_core.h>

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

    /** The document element, or nullptr when the file cannot be read, is larger than
        the cap, is not an XML document, has a DTD, nests deeper than maxDepth, has an
        element with more than maxAttributesPerElement attributes or would cost the
        parser more than a few passes over the text. */
    static std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

    /** The same for bytes already read (a BOM or UTF-16 text is recognised). */
    static std::unique_ptr<juce::XmlElement> parseData (const void* data, size_t numBytes);
};

} // namespace kestro
