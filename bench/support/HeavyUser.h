#pragma once

#include "account/ProductModel.h"
#include "app/PluginInventoryModel.h"
#include "backend/StateStore.h"

#include <memory>

namespace kestro::bench
{
/** A machine used for years, in a sandbox of its own (KESTRO_SANDBOX is set to it): the products,
    a state of 20,000 history records and a download record for every other product, a scan of
    every instrument's plug-in beside 3,000 of other makers, and a preset library per instrument
    listing a few hundred collections (HeavyCatalogFixture.h). The sandbox goes with the object. */
struct HeavyUser
{
    explicit HeavyUser (int productCount);
    ~HeavyUser();

    /** A third of the products are instruments, a third preset packs, a third expansion packs;
        three in four owned. */
    static juce::Array<kestro::licensing::ProductModel> makeProducts (int count, const juce::File& packFolder);

    juce::File root, packFolder;
    juce::Array<kestro::licensing::ProductModel> products;
    std::unique_ptr<backend::StateStore> store;
    PluginInventoryModel inventory;
    int scannedPlugins = 0;
};
} // namespace kestro::bench
