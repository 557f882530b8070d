/*
 * Builds preset trees for tests and writes them to disk as XML or in compressed form.
 * makePresetOfSize starts from makePreset, adds parameters, measures the result and fills the gap
 * with one block of random bytes; the writers take a tree of either kind and make the parent
 * folder first.
 */
#include "PresetFixtures.h"

#include "shared/CompressedValueTree.h"

namespace kestro::test
{
juce::ValueTree makePreset (const PresetFields& fields)
{
    juce::ValueTree metadata ("metadata");
    metadata.setProperty ("name", fields.name, nullptr)
        .setProperty ("author", fields.author, nullptr)
        .setProperty ("collection", fields.collection, nullptr)
        .setProperty ("notes", "", nullptr)
        .setProperty ("category", fields.category, nullptr)
        .setProperty ("favourite", 0, nullptr)
        .setProperty ("instrument", fields.instrument, nullptr)
        .setProperty ("instrument-version", "1.0.0", nullptr)
        .setProperty ("types", fields.types, nullptr)
        .setProperty ("timbres", fields.timbres, nullptr);

    juce::ValueTree parameters ("parameter_data");
    parameters.setProperty ("cutoff", 0.5, nullptr);

    juce::ValueTree patch ("patch");
    patch.appendChild (metadata, nullptr);
    patch.appendChild (parameters, nullptr);
    return patch;
}

// The size is only ever raised: a numBytes below what the base preset takes gives a larger preset
// without a wavetable.
juce::ValueTree makePresetOfSize (const PresetFields& fields, size_t numBytes, bool compressed, int maxParameters)
{
    auto preset = makePreset (fields);
    auto parameters = preset.getChildWithName ("parameter_data");
    // Seeded with the size, so the same arguments give the same preset each time. The loop below
    // leaves room: with numBytes 1000 it stops after 30 parameters, as (30 + 4) * 30 is 1020.
    juce::Random random (numBytes);

    const auto sizeOf = [&]
    { return compressed ? CompressedValueTree::toCompressedData (preset).getSize() : (size_t) preset.toXmlString().getNumBytesAsUTF8(); };

    // About 30 bytes of XML a parameter.
    for (int i = 0; i < maxParameters && (size_t) (i + 4) * 30 < numBytes; ++i)
        parameters.setProperty ("param_" + juce::String (i), random.nextDouble(), nullptr);

    const auto soFar = sizeOf();

    if (soFar < numBytes)
    {
        // XML carries the table as base-64 text, a third larger than its bytes.
        const auto tableBytes = compressed ? numBytes - soFar : (numBytes - soFar) * 3 / 4;
        // For XML, 4000 bytes short gives a table of 3000, which base-64 turns back into about
        // 4000 characters.
        juce::MemoryBlock table (tableBytes);
        random.fillBitsRandomly (table.getData(), table.getSize());
        parameters.setProperty ("wavetable", table, nullptr);
    }

    return preset;
}

void writeXmlPreset (const juce::ValueTree& tree, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (tree.toXmlString());
}

void writeCompressedPreset (const juce::ValueTree& tree, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto bytes = CompressedValueTree::toCompressedData (tree);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace kestro::test
