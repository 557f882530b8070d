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
