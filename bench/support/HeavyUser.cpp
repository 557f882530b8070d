/*
 * Builds a throwaway root folder holding a pack folder, generated products and a filled state
 * store, and deletes it all on destruction. The constructor body runs in dependency order:
 * folders, products, then the store that is loaded and filled.
 */
#include "support/HeavyUser.h"

#include "../HeavyCatalogFixture.h"

#include <cstdlib>

namespace kestro::bench
{
juce::Array<kestro::licensing::ProductModel> HeavyUser::makeProducts (int count, const juce::File& packs)
{
    return ::bench::makeProducts (count, packs);
}

HeavyUser::HeavyUser (int productCount)
    : root (juce::File::createTempFile ("heavy-user")),
      packFolder (root.getChildFile ("packs"))
{
    root.createDirectory();
    root.setExecutePermission (true);
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);

    packFolder.createDirectory();
    products = makeProducts (productCount, packFolder);

    store = std::make_unique<backend::StateStore> (root.getChildFile ("state.kestro"));
    store->load();
    ::bench::fillHeavyState (*store, inventory, root, productCount);
    scannedPlugins = inventory.latestScan["results"]["plugins"].size();
}

HeavyUser::~HeavyUser()
{
    // The store goes first, so its state file is not deleted from under a live object.
    store.reset();
    root.deleteRecursively();
}
} // namespace kestro::bench
