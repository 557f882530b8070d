// Times the catalog's whole path on the message thread over a heavy user's machine (see
// support/HeavyUser.h), with pictures of their own in every format fetched from the demo account
// server on loopback, in the real catalog view at 1265 x 900:
//
// "refresh": the tile states of every product (snapshot and resolve), the view given them all
// again (as after a filter change or a refresh), and the paint of what the window shows.
// "tick": one download progress tick at 300 tiles: the downloading product's state, the view's
// refresh of that entry, and the paint of its tile.
//
// Prints the median of each stage and of the whole in milliseconds. Goals: a refresh at 1,000
// tiles within 16 ms, a tick at 300 tiles within 1 ms, all stages together.
//
//   bench_CatalogViewBench [products=1000] [tickProducts=300] [rounds=15]

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "app/catalog/CatalogView.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "support/DemoCatalog.h"
#include "support/HeavyUser.h"
#include "support/SampleAccount.h"

#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;

using kestro::bench::median;
using kestro::bench::timeMs;

namespace
{
struct Stages
{
    std::vector<double> model, view, paint, whole;

    void add (double m, double v, double p)
    {
        model.push_back (m);
        view.push_back (v);
        paint.push_back (p);
        whole.push_back (m + v + p);
    }

    void print (const char* what, int tiles) const
    {
        std::printf ("%-8s at %5d tiles: model %8.3f ms, view %8.3f ms, paint %8.3f ms, whole %8.3f ms (median of %d)\n",
                     what,
                     tiles,
                     median (model),
                     median (view),
                     median (paint),
                     median (whole),
                     (int) whole.size());
    }
};

/** Every product with a picture of its own, fetched into the library as the program does. */
bool loadPictures (ImageLibrary& images, juce::Array<kestro::licensing::ProductModel>& products, const juce::String& baseUrl)
{
    kestro::licensing::ProductsModel model;

    for (int i = 0; i < products.size(); ++i)
    {
        products.getReference (i).tileImage = DemoCatalog::manyPictureUrl (baseUrl, i);
        model.products.push_back (std::make_shared<kestro::licensing::ProductModel> (products.getReference (i)));
    }

    bool loaded = false;
    images.loadAllImages (model, [&]
                          { loaded = true; });

    for (int waited = 0; ! loaded && waited < 60000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return loaded;
}

void run (int productCount, int rounds, bool tick)
{
    kestro::bench::HeavyUser user (productCount);
    auto products = user.products;
    auto& store = *user.store;

    FakeAccountServer server;
    if (DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder(), productCount).failed())
    {
        std::fprintf (stderr, "could not serve the demo account\n");
        return;
    }

    kestro::licensing::ApiClient api ({ server.baseUrl(), 5000 });
    ImageLibrary images (api);

    if (! loadPictures (images, products, server.baseUrl()))
    {
        std::fprintf (stderr, "the pictures did not arrive\n");
        return;
    }

    CatalogView view (images);
    view.setSize (1265, 900);
    juce::Image canvas (juce::Image::ARGB, 1265, 900, true);

    juce::Array<CatalogEntry> instruments, sounds;
    const auto resolveAll = [&]
    {
        instruments.clearQuick();
        sounds.clearQuick();
        const auto snapshot = takeTileStateSnapshot (store);

        for (const auto& p : products)
            (p.isInstrument() ? instruments : sounds).add ({ p, resolveProductTileState (p, user.inventory, snapshot, false) });
    };

    const auto paintRegion = [&] (juce::Rectangle<int> region)
    {
        juce::Graphics g (canvas);
        g.reduceClipRegion (region);
        view.paintEntireComponent (g, false);
    };

    // The first pass builds the tiles and draws the first screen; the rounds measure refreshes.
    resolveAll();
    view.setEntries (instruments, sounds);
    paintRegion (view.getLocalBounds());

    Stages refresh;
    store.addActiveJob (kestro::test::jsonObject ({ { "jobId", "refresh" }, { "type", "download" }, { "productId", products.getFirst().id }, { "state", "downloading" }, { "progress", 10.0 } }));

    for (int r = 0; r < rounds; ++r)
    {
        // A different product downloads each round, so the refresh has a change to show.
        store.updateJob ("refresh", kestro::test::jsonObject ({ { "productId", products.getReference ((r * 7 + 1) % products.size()).id } }));

        const auto model = timeMs (resolveAll);
        const auto viewMs = timeMs ([&]
                                    { view.setEntries (instruments, sounds); });
        const auto paint = timeMs ([&]
                                   { paintRegion (view.getLocalBounds()); });
        refresh.add (model, viewMs, paint);
    }

    store.markJobCancelled ("refresh", {});

    refresh.print ("refresh", productCount);

    if (! tick)
        return;

    // The second product is a preset pack, whose library file the resolver consults.
    const auto& downloading = products.getReference (1);
    store.addActiveJob (kestro::test::jsonObject ({ { "jobId", "tick" }, { "type", "download" }, { "productId", downloading.id }, { "state", "downloading" }, { "progress", 0.0 } }));
    Stages ticks;

    for (int r = 0; r < rounds * 5; ++r)
    {
        store.updateJob ("tick", kestro::test::jsonObject ({ { "progress", 100.0 * r / (rounds * 5) } }));
        CatalogEntry entry;

        const auto model = timeMs ([&]
                                   {
                                       entry.product = downloading;
                                       entry.state = resolveProductTileState (downloading, user.inventory, takeTileStateSnapshot (store, downloading.id), false); });
        const auto viewMs = timeMs ([&]
                                    { view.refreshEntry (entry); });

        juce::Rectangle<int> tileArea;
        for (auto* section : view.getContent().getSections())
            if (const auto it = section->getTiles().find (downloading.id); it != section->getTiles().end())
                tileArea = view.getLocalArea (it->second.get(), it->second->getLocalBounds());

        const auto paint = timeMs ([&]
                                   { paintRegion (tileArea); });
        ticks.add (model, viewMs, paint);
    }

    ticks.print ("tick", productCount);
}
} // namespace

int main (int argc, char** argv)
{
    const int products = argc > 1 ? std::max (3, std::atoi (argv[1])) : 1000;
    const int tickProducts = argc > 2 ? std::max (3, std::atoi (argv[2])) : 300;
    const int rounds = argc > 3 ? std::max (1, std::atoi (argv[3])) : 15;
    juce::ScopedJuceInitialiser_GUI juceInit;

    run (tickProducts, rounds, true);
    run (products, rounds, false);
    return 0;
}
