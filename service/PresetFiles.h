#pragma once

#include "shared/CompressedValueTree.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace kestro::zintra
{

/**
    Preset files and the preset-browser library file.

    A preset is either XML (the tree as ValueTree::createXml renders it) or a compressed
    value-tree file; every file is tried as XML first, whatever its extension. The library
    file "Zintra_md_lib.kestro" is a compressed value-tree file whose "MD_LIB" root holds
    one "Patch" entry per preset the instrument's preset browser knows.

    Reads are bounded (file size, inflated size, tree shape; XML from memory, no external
    entities). Writes replace the file atomically, so a failure leaves the old file intact.
*/
class PresetFiles
{
public:
    /** The compressed value-tree file, or an invalid tree on any failure. */
    static juce::ValueTree readValueTreeFile (const juce::File& file);

    /** Writes the tree as a compressed value-tree file, creating missing parent folders.
        The old content stays when the write fails. */
    static juce::Result writeValueTreeFile (const juce::ValueTree& tree, const juce::File& file);

    /** The preset's tree when the file is readable and the preset is valid (see isValidPreset),
        and the file still exists; otherwise an invalid tree. */
    static juce::ValueTree loadPresetFile (const juce::File& file);

    /** How much reading a compressed preset may inflate, and how much it did. */
    struct Inflation
    {
        size_t limit = CompressedValueTree::maxInflatedBytes; // at most that

        /** Inflated, also by a stream that was damaged or went over the limit. */
        size_t bytes = 0;

        bool wentOverLimit() const noexcept { return bytes > limit; }
    };

    /** The tree held by a preset file's bytes: XML first, else the compressed form.
        No validity check; an invalid tree when neither form reads, or when shouldStop
        (asked now and then during a long read) says so. inflation, when given, bounds
        what is inflated and receives how much was. Names come from names when given (one
        pool lookup each while it lives; see kestro::IdentifierCache), else from a cache of
        this read. */
    static juce::ValueTree presetTreeFromData (const void* data, size_t numBytes, const std::function<bool()>& shouldStop = nullptr, Inflation* inflation = nullptr, kestro::IdentifierCache* names = nullptr);

    /** The same from the file, for callers that test validity themselves. */
    static juce::ValueTree presetTreeFromFile (const juce::File& file);

    /** The validity rule without the file test: a valid tree with "metadata" and
        "parameter_data" children, every required metadata property present, and a
        collection name that can serve as one folder name. */
    static bool isValidPreset (const juce::ValueTree& preset);

    /** True for a collection name that is one plain path component: 1 to 255 bytes,
        no separator, NUL or control character, not "." or "..". A collection picks
        the folder a pack is installed into, so anything else could escape it. */
    static bool isPlainCollectionName (const juce::String& name);

    /** The metadata properties every valid preset has, in the order they are checked. */
    static const juce::Array<juce::Identifier>& requiredMetadata();

    /** The file name of the library file kept by each instrument. */
    static constexpr const char* libraryFileName = "Zintra_md_lib.kestro";

    /** The pattern of preset files in a pack or preset folder. */
    static constexpr const char* presetFilePattern = "*.xml;*.kestro";
};

} // namespace kestro::zintra
