// Times the catalog view on the message thread: a full refresh (every entry given again, as after a
// filter change) at 300 and 1,000 tiles, and one download progress tick at 300 tiles. Prints the
// median of the rounds in milliseconds; goals: a refresh at 1,000 under 16 ms, a tick under 2 ms.
//
//   bench_CatalogViewBench [rounds=21]

#include "account/ApiClient.h"
#include "app/ImageLibrary.h"
#include "app/catalog/CatalogView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

CatalogEntry makeEntry (int id, int status)
{
    CatalogEntry e;
    e.product.id = id;
    e.product.title = "Product " + juce::String (id).paddedLeft ('0', 5);
    e.product.categories.add (kestro::licensing::ProductModel::categoryInstruments);
    e.product.tileImage = "https://example.invalid/" + juce::String (id) + ".png";
    e.product.owned = true;
    e.state.product = e.product;
    e.state.status = (ProductTileState::Status) status;
    e.state.buttonText = "Install";
    e.state.buttonEnabled = true;
    e.state.statusText = "Version 1.0." + juce::String (id);
    e.state.hasReleaseNotes = true;
    return e;
}

template <typename Fn>
double timeMs (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void refreshAndTick (int tiles, int rounds, bool tick)
{
    kestro::licensing::ApiClient api ({ "http://127.0.0.1:9", 500 });
    ImageLibrary images (api);
    CatalogView view (images);
    view.setSize (1265, 900);

    juce::Array<CatalogEntry> entries;
    for (int i = 0; i < tiles; ++i)
        entries.add (makeEntry (i + 1, i % 3 == 0 ? ProductTileState::installed : ProductTileState::available));

    view.setEntries (entries, {}); // first pass builds the tiles; the rounds measure refreshes

    std::vector<double> refresh;
    for (int r = 0; r < rounds; ++r)
    {
        // Alternate the installed products, so each refresh really changes states.
        for (int i = 0; i < tiles; ++i)
            entries.getReference (i).state.status = (i + r) % 3 == 0 ? ProductTileState::installed : ProductTileState::available;

        refresh.push_back (timeMs ([&]
                                   { view.setEntries (entries, {}); }));
    }

    std::printf ("refresh at %5d tiles: %8.3f ms (median of %d)\n", tiles, median (refresh), rounds);

    if (! tick)
        return;

    auto downloading = makeEntry (tiles / 2, ProductTileState::downloading);
    std::vector<double> ticks;
    for (int r = 0; r < rounds * 5; ++r)
    {
        downloading.state.progress = r / (rounds * 5.0);
        downloading.state.statusText = "Download progress: " + juce::String (juce::roundToInt (downloading.state.progress * 100)) + "%";
        ticks.push_back (timeMs ([&]
                                 { view.refreshEntry (downloading); }));
    }

    std::printf ("progress tick at %5d tiles: %8.3f ms (median of %d)\n", tiles, median (ticks), rounds * 5);
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 21;
    juce::ScopedJuceInitialiser_GUI juceInit;

    refreshAndTick (300, rounds, true);
    refreshAndTick (1000, rounds, false);
    return 0;
}
