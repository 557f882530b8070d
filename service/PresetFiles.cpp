/*
 * Turns preset bytes into value trees and writes trees back to disk. Reading from a file loads a
 * bounded block of bytes, tries it as XML and then as compressed data; loadPresetFile adds the
 * validity rule on top. Failed reads give an invalid tree, so callers test isValid. The name cache
 * and the inflation record belong to the caller when given, and nothing read is kept between
 * calls.
 */
#include "PresetFiles.h"

#include "platform/AtomicFile.h"
#include "shared/BoundedXml.h"
#include "shared/CompressedValueTree.h"
#include "shared/PresetLibraryIds.h"

namespace kestro::zintra
{

namespace ids = PresetLibraryIds;

namespace
{
    constexpr int presetFileMode = 0644;
}

juce::ValueTree PresetFiles::readValueTreeFile (const juce::File& file)
{
    return CompressedValueTree::readFile (file);
}

juce::Result PresetFiles::writeValueTreeFile (const juce::ValueTree& tree, const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return juce::Result::fail ("No file to write the tree to");

    const auto parent = file.getParentDirectory();

    if (! parent.isDirectory())
    {
        // A folder made here stays even when the write that follows fails.
        if (const auto created = parent.createDirectory(); created.failed())
            return created;
    }

    return platform::replaceFileAtomically (file, CompressedValueTree::toCompressedData (tree), presetFileMode);
}

juce::ValueTree PresetFiles::presetTreeFromData (const void* data, size_t numBytes, const std::function<bool()>& shouldStop, Inflation* inflation, kestro::IdentifierCache* names)
{
    // Stands in when the caller passes no record, so the code below needs no null tests.
    Inflation unbounded;
    auto& inflating = inflation != nullptr ? *inflation : unbounded;
    // Cleared first, so a preset that reads as XML reports 0 and not the count of an earlier read.
    inflating.bytes = 0;
    kestro::IdentifierCache ownNames;
    auto& cache = names != nullptr ? *names : ownNames;

    if (auto tree = BoundedXml::parseTree (data, numBytes, cache, shouldStop); tree.isValid())
        return tree;

    juce::MemoryBlock inflated;
    // A caller can lower the cap but not raise it: a limit above maxInflatedBytes is cut to
    // maxInflatedBytes.
    const auto limit = juce::jmin (inflating.limit, CompressedValueTree::maxInflatedBytes);

    if (! CompressedValueTree::inflate (data, numBytes, inflated, limit, shouldStop, &inflating.bytes))
        return {};

    return CompressedValueTree::fromData (inflated.getData(), inflated.getSize(), shouldStop, &cache);
}

juce::ValueTree PresetFiles::presetTreeFromFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // The larger of the two caps: an XML text above its own cap then fails as XML.
    if (! CompressedValueTree::loadFileBounded (file, CompressedValueTree::maxFileBytes, bytes))
        return {};

    return presetTreeFromData (bytes.getData(), bytes.getSize());
}

const juce::Array<juce::Identifier>& PresetFiles::requiredMetadata()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const juce::Array<juce::Identifier> keys { ids::name,
                                                      ids::author,
                                                      ids::collection,
                                                      ids::notes,
                                                      ids::category,
                                                      ids::favourite,
                                                      ids::instrument,
                                                      ids::types,
                                                      ids::timbres };
    return keys;
}

bool PresetFiles::isPlainCollectionName (const juce::String& name)
{
    const auto numBytes = name.getNumBytesAsUTF8();

    // The limit is in bytes: 128 two-byte letters make 256 and are refused.
    if (numBytes == 0 || numBytes > 255 || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }

    return true;
}

bool PresetFiles::isValidPreset (const juce::ValueTree& preset)
{
    if (! preset.isValid())
        return false;

    const auto metadata = preset.getChildWithName (ids::metadata);

    if (! metadata.isValid() || ! preset.getChildWithName (ids::parameterData).isValid())
        return false;

    for (const auto& key : requiredMetadata())
        if (! metadata.hasProperty (key))
            return false;

    return isPlainCollectionName (metadata[ids::collection].toString());
}

juce::ValueTree PresetFiles::loadPresetFile (const juce::File& file)
{
    auto preset = presetTreeFromFile (file);

    if (! isValidPreset (preset))
        return {};

    // Looks again after the read: a file that was removed or replaced by a folder in the meantime
    // is not reported as loaded.
    if (file.getFileName().isNotEmpty() && ! file.existsAsFile())
        return {};

    return preset;
}

} // namespace kestro::zintra
