// Arbitrary bytes into the preset loader's in-memory path (XML first, then the compressed
// form). A file next to the input holds a secret; no document may pull it in through an
// external entity.

#include "service/PresetFiles.h"

#include <cstdlib>

namespace
{
const juce::String secret = "KESTRO-FUZZ-SENTINEL-7f3a";

bool placeSentinel()
{
    // Relative and absolute entity targets both point here.
    const juce::File file ("/tmp/kestro-fuzz-sentinel.txt");
    return file.replaceWithText (secret);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static const bool placed = placeSentinel();
    juce::ignoreUnused (placed);

    const auto tree = kestro::zintra::PresetFiles::presetTreeFromData (data, size);
    kestro::zintra::PresetFiles::isValidPreset (tree);

    if (tree.isValid() && tree.toXmlString().contains (secret))
        std::abort();

    return 0;
}
