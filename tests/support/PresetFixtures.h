#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace kestro::test
{
/** The metadata of a fixture preset; every field a valid preset needs has a value. */
struct PresetFields
{
    juce::String name { "Init" };
    juce::String collection { "Factory" };
    juce::String instrument { "Zenith" };
    juce::String types;
    juce::String timbres;
    juce::String author { "Kestro" };
    juce::String category { "Pad" };
};

/** A "patch" tree with "metadata" and "parameter_data" children, as the instruments write it. */
juce::ValueTree makePreset (const PresetFields& fields);

/** A preset of about the given size as its file holds it, shaped as instruments save theirs:
    parameters of a synthesiser (a hundred or two; at most as many as given, and as fit),
    then an embedded wavetable (random bytes, which no compression shrinks). Sized as XML
    text, or in the compressed form. */
juce::ValueTree makePresetOfSize (const PresetFields& fields, size_t numBytes, bool compressed = false, int maxParameters = 150);

/** Writes the tree as XML text (ValueTree::createXml), creating parent folders. */
void writeXmlPreset (const juce::ValueTree& tree, const juce::File& file);

/** Writes the tree in the compressed value-tree form, creating parent folders. */
void writeCompressedPreset (const juce::ValueTree& tree, const juce::File& file);
} // namespace kestro::test
