#pragma once

#include "platform/SafeFs.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

namespace kestro::test
{
/** Someone who may rename entries of a folder's parent exchanging the folder with a link to
    somewhere else, again and again, from a thread of its own. Each swap is one exchange, so
    the name always leads somewhere (nothing there would let the service make a fresh folder
    in its place and end the swapping). Stops and puts the folder back on destruction. */
class FolderSwapper
{
public:
    FolderSwapper (const juce::File& folder, const juce::File& linkTarget);
    ~FolderSwapper();

    /** True once the link has been in place at least once. */
    bool hasSwapped() const noexcept { return swaps.load() > 0; }

private:
    juce::File folder;
    kestro::platform::SafeFs::Fd parent;
    juce::String linkName;
    std::atomic<bool> stop { false };
    std::atomic<int> swaps { 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (FolderSwapper)
};
} // namespace kestro::test
