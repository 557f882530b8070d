#include "support/HeavyUser.h"

#include "app/catalog/ProductTileStateResolver.h"
#include "shared/CompressedValueTree.h"
#include "support/SampleAccount.h"

#include <cstdlib>

using kestro::licensing::ProductDownload;
using kestro::licensing::ProductModel;
using kestro::test::jsonObject;

namespace kestro::bench
{
namespace
{
    juce::String instrumentName (int i)
    {
        return "Synth" + juce::String (i);
    }
} // namespace

juce::Array<ProductModel> HeavyUser::makeProducts (int count, const juce::File& packs)
{
    juce::Array<ProductModel> made;

    for (int i = 0; i < count; ++i)
    {
        ProductModel p;
        p.id = 1000 + i;
        p.owned = i % 4 != 0;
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
                p.installedLocation = packs.getFullPathName();
                packs.getChildFile (d.downloadTitle + ".zlq2").create();
                break;
        }

        p.title = p.pluginName + " " + juce::String (i);
        p.downloads.add (d);
        made.add (p);
    }

    return made;
}

HeavyUser::HeavyUser (int productCount)
    : root (juce::File::createTempFile ("heavy-user")),
      packFolder (root.getChildFile ("packs"))
{
    root.createDirectory();
    root.setExecutePermission (true);
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);

    const auto vst3Root = root.getChildFile ("vst3");
    vst3Root.createDirectory();
    packFolder.createDirectory();
    products = makeProducts (productCount, packFolder);

    store = std::make_unique<backend::StateStore> (root.getChildFile ("state.kestro"));
    store->load();

    // History and downloads only grow.
    {
        const juce::ScopedLock sl (store->lock);
        auto& state = store->state;
        state["settings"].getDynamicObject()->setProperty ("scanRoots", jsonObject ({ { "vst3", juce::Array<juce::var> { vst3Root.getFullPathName() } } }));

        juce::Array<juce::var> history, downloads;
        for (int i = 0; i < 20000; ++i)
            history.add (jsonObject ({ { "jobId", "h" + juce::String (i) }, { "type", "download" }, { "productId", 1000 + i % productCount }, { "state", "completed" }, { "progress", 100.0 }, { "error", "" }, { "formats", "" }, { "createdAt", "2026-01-01T00:00:00.000+00:00" }, { "updatedAt", "2026-01-01T00:00:00.000+00:00" } }));
        for (int i = 0; i < productCount; i += 2)
            downloads.add (jsonObject ({ { "productId", 1000 + i }, { "filePaths", juce::Array<juce::var> { root.getChildFile ("dl" + juce::String (i) + ".exe").getFullPathName() } } }));

        state["jobs"].getDynamicObject()->setProperty ("history", history);
        state.getDynamicObject()->setProperty ("downloads", downloads);
    }

    // Every instrument's own plug-in, and many of other makers.
    juce::Array<juce::var> plugins;
    for (int i = 0; i < productCount / 3; ++i)
    {
        plugins.add (jsonObject ({ { "format", "vst3" }, { "path", vst3Root.getChildFile (instrumentName (i) + ".vst3").getFullPathName() }, { "identity", jsonObject ({ { "name", instrumentName (i) }, { "vendor", "Kestro" }, { "version", "2.1" } }) } }));
        vst3Root.getChildFile (instrumentName (i) + ".vst3").createDirectory();
    }
    for (int i = 0; i < 3000; ++i)
        plugins.add (jsonObject ({ { "format", "vst3" }, { "path", "/usr/lib/vst3/Other" + juce::String (i) + ".vst3" }, { "identity", jsonObject ({ { "name", "Other" + juce::String (i) }, { "vendor", "Someone" }, { "version", "1.0" } }) } }));

    scannedPlugins = plugins.size();
    inventory.latestScan = jsonObject ({ { "results", jsonObject ({ { "plugins", plugins } }) } });
    store->setLatestScan (inventory.latestScan);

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

HeavyUser::~HeavyUser()
{
    store.reset();
    root.deleteRecursively();
}
} // namespace kestro::bench
