/*
 * Replaces the scan roots in a store's settings with the folders the platform reports for VST3 and
 * VST2, and an empty list for AAX. The lists are built first, then set under the store's lock,
 * because this changes the store's own document and not a snapshot.
 */
#include "support/MachineScanRoots.h"

#include "backend/StateStore.h"
#include "platform/Folders.h"
#include "support/StateStoreAccess.h"

namespace kestro::test
{
void useMachineScanRoots (backend::StateStore& store)
{
    const auto rootsOf = [] (platform::FolderKind kind)
    {
        juce::Array<juce::var> roots;

        for (const auto& root : platform::pluginRoots (kind))
            roots.add (root.getFullPathName());

        return roots;
    };

    auto* scanRoots = new juce::DynamicObject();
    scanRoots->setProperty ("vst3", rootsOf (platform::FolderKind::vst3));
    scanRoots->setProperty ("vst2", rootsOf (platform::FolderKind::vst2));
    scanRoots->setProperty ("aax", juce::Array<juce::var>());

    const juce::ScopedLock sl (backend::StateStoreAccess::lock (store));

    // A document without a settings object is left unchanged.
    if (auto* settings = backend::StateStoreAccess::document (store)["settings"].getDynamicObject())
        settings->setProperty ("scanRoots", juce::var (scanRoots));
}
} // namespace kestro::test
