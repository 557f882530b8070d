#pragma once

// The state of a machine used for years, shared by the catalog benchmarks: a catalog of
// instruments, preset packs and expansion packs (a third each), 20,000 history records, a
// download record for every other product, a scan of every instrument's plug-in and 3,000 of
// other makers, and a preset library of 300 collections per instrument.

#include "app/PluginInventoryModel.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "backend/StateStore.h"
#include "shared/CompressedValueTree.h"
#include "support/StateStoreAccess.h"

namespace bench
{
using kestro::licensing::ProductDownload;
using kestro::licensing::ProductModel;

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        o->setProperty (key, value);

    return juce::var (o);
}

inline juce::String instrumentName (int i)
{
    return "Synth" + juce::String (i);
}

/** A third of the products are instruments, a third preset packs, a third expansion packs. */
inline juce::Array<ProductModel> makeProducts (int count, const juce::File& packFolder)
{
    juce::Array<ProductModel> products;

    for (int i = 0; i < count; ++i)
    {
        ProductModel p;
        p.id = 1000 + i;
        p.owned = i % 4 != 0;
        p.listed = true;
        p.version = "2." + juce::String (i % 7);
        p.downloadSizeText = "1.2GB";
        p.releaseNotes = "<p>Notes</p>";
        p.pluginName = instrumentName ((i / 3) % juce::jmax (1, count / 3));

        ProductDownload d;
        d.operatingSystem = "windows";

        switch (i % 3)
        {
            case 0:
                p.categories = { ProductModel::categoryInstruments };
                d.downloadTitle = p.pluginName + " Installer";
                d.s3Filename = p.pluginName + ".exe";
                break;
            case 1:
                p.categories = { ProductModel::categoryPresetPacks, p.pluginName };
                d.downloadTitle = "Presets " + juce::String (i);
                d.s3Filename = "presets" + juce::String (i) + ".zip";
                break;
            default:
                p.categories = { ProductModel::categorySoundExpansionPacks, p.pluginName };
                d.downloadTitle = "Expansion " + juce::String (i);
                d.s3Filename = "expansion" + juce::String (i) + ".zlq2";
                p.installedLocation = packFolder.getFullPathName();
                packFolder.getChildFile (d.downloadTitle + ".zlq2").create();
                break;
        }

        p.title = p.pluginName + " " + juce::String (i);
        p.downloads.add (d);
        products.add (p);
    }

    return products;
}

/** Fills the store (and the inventory's scan) with the heavy state; the files go under root. */
inline void fillHeavyState (backend::StateStore& store, PluginInventoryModel& inventory, const juce::File& root, int productCount)
{
    const auto vst3Root = root.getChildFile ("vst3");
    vst3Root.createDirectory();

    {
        const juce::ScopedLock sl (backend::StateStoreAccess::lock (store));
        auto& state = backend::StateStoreAccess::document (store);
        state["settings"].getDynamicObject()->setProperty ("scanRoots", object ({ { "vst3", juce::Array<juce::var> { vst3Root.getFullPathName() } } }));

        juce::Array<juce::var> history, downloads;
        for (int i = 0; i < 20000; ++i)
            history.add (object ({ { "jobId", "h" + juce::String (i) }, { "type", "download" }, { "productId", 1000 + i % productCount }, { "state", "completed" }, { "progress", 100.0 }, { "error", "" }, { "formats", "" }, { "createdAt", "2026-01-01T00:00:00.000+00:00" }, { "updatedAt", "2026-01-01T00:00:00.000+00:00" } }));
        for (int i = 0; i < productCount; i += 2)
            downloads.add (object ({ { "productId", 1000 + i }, { "filePaths", juce::Array<juce::var> { root.getChildFile ("dl" + juce::String (i) + ".exe").getFullPathName() } } }));

        state["jobs"].getDynamicObject()->setProperty ("history", history);
        state.getDynamicObject()->setProperty ("downloads", downloads);
    }

    juce::Array<juce::var> plugins;
    for (int i = 0; i < productCount / 3; ++i)
    {
        plugins.add (object ({ { "format", "vst3" }, { "path", vst3Root.getChildFile (instrumentName (i) + ".vst3").getFullPathName() }, { "identity", object ({ { "name", instrumentName (i) }, { "vendor", "Kestro" }, { "version", "2.1" } }) } }));
        vst3Root.getChildFile (instrumentName (i) + ".vst3").createDirectory();
    }
    for (int i = 0; i < 3000; ++i)
        plugins.add (object ({ { "format", "vst3" }, { "path", "/usr/lib/vst3/Other" + juce::String (i) + ".vst3" }, { "identity", object ({ { "name", "Other" + juce::String (i) }, { "vendor", "Someone" }, { "version", "1.0" } }) } }));

    inventory.setScanResults (object ({ { "results", object ({ { "plugins", plugins } }) } }), {});
    store.setLatestScan (inventory.getLatestScan());

    for (int i = 0; i < productCount / 3; ++i)
    {
        juce::ValueTree library ("library");
        for (int c = 0; c < 300; ++c)
            library.appendChild (juce::ValueTree ("preset", { { "collection", "Presets " + juce::String (c * 3 + 1) }, { "name", "Preset " + juce::String (c) } }), nullptr);

        const auto file = getLibraryFile (instrumentName (i));
        file.getParentDirectory().createDirectory();
        const auto data = kestro::CompressedValueTree::toCompressedData (library);
        file.replaceWithData (data.getData(), data.getSize());
    }
}
} // namespace bench
