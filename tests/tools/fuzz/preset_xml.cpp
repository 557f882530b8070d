// Arbitrary bytes into the preset loader's in-memory path (XML first, then the compressed
// form). A file in the working folder holds a secret; no document may pull it in through an
// external entity.

#include "service/PresetFiles.h"

#include <cstdlib>

namespace
{
const juce::String secret = "KESTRO-FUZZ-SENTINEL-7f3a";

/** The secret file for the whole run, removed when it ends. Relative entity targets and the
    absolute "/proc/self/cwd/kestro-fuzz-sentinel.txt" both name it, and it is this process's
    own: nothing is placed in a folder others share. */
struct Sentinel
{
    Sentinel() { file.replaceWithText (secret); }
    ~Sentinel() { file.deleteFile(); }

    const juce::File file { juce::File::getCurrentWorkingDirectory().getChildFile ("kestro-fuzz-sentinel.txt") };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static const Sentinel sentinel;

    const auto tree = kestro::zintra::PresetFiles::presetTreeFromData (data, size);
    kestro::zintra::PresetFiles::isValidPreset (tree);

    if (tree.isValid() && tree.toXmlString().contains (secret))
        std::abort();

    return 0;
}
