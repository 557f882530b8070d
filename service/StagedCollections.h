#pragma once

#include "platform/SafeFs.h"

#include <mutex>
#include <set>

namespace backend::installer
{
/** The hidden folders ("<Patches>/.kestro-<hex>.new") new preset collections are built in
        before they are swapped in, and which the replaced collection leaves by afterwards.
        One that outlives its request (the service was killed, or the replaced collection
        could not be removed) would show its presets twice to anything walking the folder,
        so stale ones are swept before staging and at start. Folders of running requests are
        never swept.
    */
class StagedCollections
{
public:
    using SafeFs = kestro::platform::SafeFs;

    /** Sweeps the open Patches folder, then makes a new staged folder in it (mode 0755,
            owned by owner) that counts as in use until finished() is called for it.
            Names that could not be swept are added to unswept.
        */
    juce::Result stage (const SafeFs::Fd& patches, const juce::File& patchesPath, int owner, SafeFs::Location& staged, juce::StringArray& unswept);

    /** The request that staged name is done with it: from now on it may be swept. */
    void finished (const juce::String& name);

    /** Removes the staged folders in an open Patches folder that no request uses; returns
            the names that could not be removed.
        */
    juce::StringArray sweep (const SafeFs::Fd& patches, const juce::File& patchesPath) const;

private:
    juce::StringArray sweepLocked (const SafeFs::Fd& patches, const juce::File& patchesPath) const;

    mutable std::mutex lock;
    std::set<juce::String> inUse;
};
} // namespace backend::installer
