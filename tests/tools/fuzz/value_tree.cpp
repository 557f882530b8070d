// Arbitrary bytes into the bounded value-tree reader, compressed and raw. It must neither
// crash nor grow past its limits (the run sets a memory limit).

#include "shared/CompressedValueTree.h"

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    const auto compressed = kestro::CompressedValueTree::fromCompressedData (data, size);
    const auto raw = kestro::CompressedValueTree::fromData (data, size);

    if (raw.isValid() != kestro::CompressedValueTree::isWellFormed (data, size))
        std::abort();

    // What reads must also write and read back the same. Compared as bytes: JUCE compares
    // two empty binary values through null pointers.
    if (raw.isValid())
    {
        const auto written = kestro::CompressedValueTree::toCompressedData (raw);
        const auto again = kestro::CompressedValueTree::fromCompressedData (written.getData(), written.getSize());

        juce::MemoryOutputStream before, after;
        raw.writeToStream (before);
        again.writeToStream (after);

        if (before.getMemoryBlock() != after.getMemoryBlock())
            std::abort();
    }

    juce::ignoreUnused (compressed);
    return 0;
}
