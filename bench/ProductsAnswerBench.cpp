// Reads a large products answer as the program does: fetched, checked, parsed and built into the
// catalog model on a request thread (ApiClient::getCatalog over loopback HTTP from the account
// server), given the state's installed locations and copied into the state's products list on
// the catalog intake's thread, then taken over on the message thread, which hands the catalog it
// replaces to a request thread to free and sets the ownership (one product in ten has a folder
// and an order). A third of the products are instruments, the rest packs that name their
// instrument by title.
//
// Prints, per catalog size, the median of each step: the answer read alone (fetch, check,
// parse), the model built from it alone (ProductsModel::setFromJson), the load and its
// message-thread part; then the message-thread part of each path that copies between the
// catalog and the state, as the program did before the intake ("before": the whole catalog
// copied into the state on the message thread at the start of each load, at each folder
// chosen and at close, the locations read into the catalog there on each load) and as it does
// now ("after"), measured in the same run on the same store. Last, the ratio largest / smallest
// of the model build: near the ratio of their sizes means the build grows in step with the
// catalog.
// Goals: the model of 100,000 products well under a second; each message-thread step of a load,
// a refresh, an install's end, a folder chosen or a close within a frame (16 ms) at 100,000.
//
//   bench_ProductsAnswerBench [sizes=5000,10000,100000] [rounds=5]

#include "account/ApiClient.h"
#include "account/OrdersModel.h"
#include "account/ProductsModel.h"
#include "account/SubscriptionsModel.h"
#include "backend/CatalogIntake.h"
#include "backend/StateStore.h"
#include "support/FakeAccountServer.h"

#include "support/Timing.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

using kestro::bench::median;
using kestro::bench::timeMs;
using kestro::test::FakeAccountServer;
using Catalog = std::unique_ptr<kestro::licensing::ProductsModel>;

namespace
{
std::string productsAnswer (int count)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < count; ++i)
    {
        auto* o = new juce::DynamicObject();
        const auto instrument = "Synth " + juce::String (i / 3);
        o->setProperty ("id", 1000 + i);
        o->setProperty ("slug", "product-" + juce::String (i));
        o->setProperty ("version", "1.0." + juce::String (i % 9));
        o->setProperty ("tile_image", "https://example.com/p" + juce::String (i) + ".png");
        o->setProperty ("listed", true);

        if (i % 3 == 0)
        {
            o->setProperty ("title", instrument);
            o->setProperty ("plugin_name", "Synth" + juce::String (i / 3));
            o->setProperty ("categories", juce::Array<juce::var> { "Instruments" });
        }
        else
        {
            o->setProperty ("title", "Pack " + juce::String (i));
            o->setProperty ("categories", juce::Array<juce::var> { juce::var (i % 3 == 1 ? "Preset Packs" : "Sound Expansion Packs"), juce::var (instrument) });
        }

        list.add (juce::var (o));
    }

    return juce::JSON::toString (juce::var (list), true).toStdString();
}

struct Path
{
    std::vector<double> before, after;
};

struct Step
{
    int count = 0;
    std::vector<double> answerMs, modelMs, loadMs, takeOverMs, intakeMs, entitlementsMs, storeWaitMs;
    Path load, refresh, installEnd, folderChange, close, closeMidCopy;
    size_t bytes = 0;
    size_t products = 0;
};

std::vector<int> parseSizes (const char* text)
{
    std::vector<int> sizes;

    for (const auto& token : juce::StringArray::fromTokens (text, ",", {}))
        if (token.getIntValue() > 0)
            sizes.push_back (token.getIntValue());

    return sizes;
}

/** Pumps the message loop until done is set. */
void pumpUntil (const bool& done)
{
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** The path's median before and after, in one column each. */
void printPath (const char* name, const Path& path)
{
    std::printf ("    %-34s before %8.2f ms   after %8.2f ms (worst %.2f)\n",
                 name,
                 median (path.before),
                 median (path.after),
                 path.after.empty() ? 0.0 : *std::max_element (path.after.begin(), path.after.end()));
}
} // namespace

int main (int argc, char** argv)
{
    const auto sizes = parseSizes (argc > 1 ? argv[1] : "5000,10000,100000");
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 5;

    if (sizes.empty() || rounds < 1)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    FakeAccountServer server;
    kestro::licensing::ApiClient::Options options;
    options.siteBaseUrl = server.baseUrl();
    options.timeoutMs = 120000;
    kestro::licensing::ApiClient client (options);

    const auto path = juce::String ("/custom-api/v1/products");
    std::vector<Step> steps;

    for (const auto count : sizes)
    {
        Step step;
        step.count = count;
        const auto body = productsAnswer (count);
        step.bytes = body.size();
        server.addStatic ("/wp-json" + path, FakeAccountServer::Reply::text (200, body, "application/json"));

        std::unordered_map<int, juce::String> locations;
        juce::Array<juce::var> orderList;

        for (int p = 0; p < count; p += 10)
        {
            locations[1000 + p] = "/opt/kestro/content/product-" + juce::String (p);
            orderList.add (juce::JSON::parse ("{\"order_id\": " + juce::String (p) + ", \"status\": \"completed\", \"product\": {\"id\": "
                                              + juce::String (1000 + p) + ", \"api_keys\": [\"key-" + juce::String (p) + "\"]}}"));
        }

        kestro::licensing::OrdersModel orders;
        orders.setFromJson (orderList);
        const kestro::licensing::SubscriptionsModel subscriptions;
        juce::var answer;

        for (int r = 0; r < rounds; ++r)
        {
            step.answerMs.push_back (timeMs ([&]
                                             { answer = client.makeRequestSync (path, "GET", {}); }));

            kestro::licensing::ProductsModel model;
            step.modelMs.push_back (timeMs ([&]
                                            { model.setFromJson (answer); }));
        }

        // The state as a load leaves it: the catalog with its locations.
        const juce::TemporaryFile stateFolder;
        stateFolder.getFile().createDirectory();
        backend::StateStore store (stateFolder.getFile().getChildFile ("state.kestro"));
        kestro::licensing::ProductsModel catalog;
        catalog.setFromJson (answer);
        catalog.updateInstalledLocations (locations);
        store.adoptProducts (catalog.toVar());

        const auto takeOver = [&] (Catalog built)
        {
            std::swap (catalog, *built);
            client.release (std::move (built));
        };

        const auto copyIntoState = [&]
        { store.adoptProducts (catalog.toVar()); };

        const auto changeFolder = [&] (int productId, const juce::String& folder)
        {
            catalog.findById (productId)->installedLocation = folder;
            store.setInstalledLocation (productId, folder);
        };

        backend::CatalogIntake intake (store);
        const int lastId = 1000 + count - 1;

        for (int r = 0; r < rounds; ++r)
        {
            // Before: a load starts with the catalog into the state, and its message-thread step
            // reads the locations into the new catalog.
            step.refresh.before.push_back (timeMs (copyIntoState));
            bool done = false;

            client.getCatalog ([&] (const juce::var&, Catalog built)
                               {
                                   step.load.before.push_back (timeMs ([&]
                                                                       {
                                                                           takeOver (std::move (built));
                                                                           catalog.updateInstalledLocations (store.getInstalledLocations().byId); }));
                                   done = true; });
            pumpUntil (done);

            // After: a load starts with the request alone; its catalog goes through the intake
            // and the message thread only checks that no location changed since and takes it.
            step.refresh.after.push_back (0.0);
            done = false;
            const auto start = juce::Time::getMillisecondCounterHiRes();

            client.getCatalog ([&] (const juce::var&, Catalog built)
                               {
                                   const auto queued = juce::Time::getMillisecondCounterHiRes();

                                   intake.takeIn (std::move (built), nullptr, [&, queued] (Catalog taken, std::uint64_t version)
                                                  {
                                                      step.intakeMs.push_back (juce::Time::getMillisecondCounterHiRes() - queued);
                                                      auto slot = std::make_shared<Catalog> (std::move (taken));

                                                      juce::MessageManager::callAsync ([&, slot, version]
                                                                                       {
                                                                                           step.load.after.push_back (timeMs ([&]
                                                                                                                              {
                                                                                                                                  if (store.getLocationsVersion() != version)
                                                                                                                                      std::abort();

                                                                                                                                  takeOver (std::move (*slot)); }));
                                                                                           done = true; }); }); });
            // Meanwhile the message thread asks the store as the tiles do: the longest of those
            // waits is what the intake's hold of the store's lock costs the window.
            double longestStoreWait = 0.0;

            while (! done)
            {
                longestStoreWait = std::max (longestStoreWait, timeMs ([&]
                                                                       { store.getLocationsVersion(); }));
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            }

            step.storeWaitMs.push_back (longestStoreWait);
            step.loadMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
            step.takeOverMs.push_back (step.load.after.back());
            step.products = catalog.products.size();

            // The ownership of the new catalog, a message-thread step of its own (no copy).
            step.entitlementsMs.push_back (timeMs ([&]
                                                   { catalog.applyEntitlements (orders, subscriptions); }));

            // An install's end: the job thread records the folder; the message thread reads it
            // back into its product. No copy, before or after.
            store.setInstalledLocation (lastId, "/opt/kestro/content/installed");
            const auto installEnd = timeMs ([&]
                                            {
                                                const auto folder = store.getInstalledLocation (lastId);
                                                catalog.findById (lastId)->installedLocation = folder.getFullPathName(); });
            step.installEnd.before.push_back (installEnd);
            step.installEnd.after.push_back (installEnd);

            // A content folder chosen.
            step.folderChange.before.push_back (timeMs ([&]
                                                        {
                                                            changeFolder (lastId, "/opt/kestro/content/chosen-" + juce::String (r));
                                                            copyIntoState(); }));
            step.folderChange.after.push_back (timeMs ([&]
                                                       { changeFolder (lastId, "/opt/kestro/content/again-" + juce::String (r)); }));

            // Close: before, the catalog into the state; after, the wait for the intake, idle and
            // right after a catalog was handed to it.
            step.close.before.push_back (timeMs (copyIntoState));
            step.close.after.push_back (timeMs ([&]
                                                { intake.finish(); }));

            auto pending = std::make_unique<kestro::licensing::ProductsModel>();
            pending->setFromJson (answer);
            std::atomic<bool> reached { false };
            intake.takeIn (std::move (pending), nullptr, [&] (Catalog, std::uint64_t)
                           { reached = true; });
            step.closeMidCopy.after.push_back (timeMs ([&]
                                                       { intake.finish(); }));
            step.closeMidCopy.before.push_back (step.close.before.back());

            if (! reached)
                std::abort();
        }

        steps.push_back (std::move (step));
    }

    for (const auto& step : steps)
    {
        std::printf ("%7d products (%zu read, %.1f MiB answer): fetch+check+parse %.1f ms, model %.1f ms (both request thread); "
                     "locations and state copy %.1f ms (intake thread); load %.1f ms, of it on the message thread %.2f ms (worst %.2f)\n",
                     step.count,
                     step.products,
                     (double) step.bytes / (1024.0 * 1024.0),
                     median (step.answerMs),
                     median (step.modelMs),
                     median (step.intakeMs),
                     median (step.loadMs),
                     median (step.takeOverMs),
                     *std::max_element (step.takeOverMs.begin(), step.takeOverMs.end()));
        std::printf ("  message thread, catalog <-> state:\n");
        printPath ("load (take over, locations)", step.load);
        printPath ("refresh start", step.refresh);
        printPath ("install end (location read back)", step.installEnd);
        printPath ("content folder chosen", step.folderChange);
        printPath ("close", step.close);
        printPath ("close while a catalog is copied", step.closeMidCopy);
        std::printf ("    ownership of the new catalog (no copy) %.2f ms; longest wait of a store call during the intake %.2f ms (worst %.2f)\n",
                     median (step.entitlementsMs),
                     median (step.storeWaitMs),
                     *std::max_element (step.storeWaitMs.begin(), step.storeWaitMs.end()));
    }

    const auto smallModel = median (steps.front().modelMs);
    std::printf ("model ratio largest / smallest: %.2f (sizes %.1f)\n",
                 smallModel > 0 ? median (steps.back().modelMs) / smallModel : 0.0,
                 (double) steps.back().count / (double) steps.front().count);
    return 0;
}
