// Reads a large products answer as the program does: fetched, checked, parsed and built into the
// catalog model on a request thread (ApiClient::getCatalog over loopback HTTP from the account
// server), then taken over on the message thread, which hands the catalog it replaces to a
// request thread to free, sets the installed folders and the ownership (one product in ten has
// a folder and an order). A refresh starts by copying the catalog into the state, a
// message-thread step too. A third of the products are instruments, the rest packs that name
// their instrument by title. Prints the median of each step for a small and a large catalog:
// the answer read alone (fetch, check, parse), the model built from it alone
// (ProductsModel::setFromJson), the load and its message-thread part, the copy into the state;
// and the ratio large / small of the model build: near the ratio of their sizes means the build
// grows in step with the catalog.
// Goals: the model of 100,000 products well under a second; each message-thread step of a load
// within a frame (16 ms) at 5,000 products and never hundreds of milliseconds.
//
//   bench_ProductsAnswerBench [small=10000] [large=100000] [rounds=5]

#include "account/ApiClient.h"
#include "account/OrdersModel.h"
#include "account/ProductsModel.h"
#include "account/SubscriptionsModel.h"
#include "backend/StateStore.h"
#include "support/FakeAccountServer.h"

#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

using kestro::bench::median;
using kestro::bench::timeMs;
using kestro::test::FakeAccountServer;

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

struct Step
{
    std::vector<double> answerMs, modelMs, loadMs, takeOverMs, stateCopyMs;
    size_t bytes = 0;
    size_t products = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const int small = argc > 1 ? std::atoi (argv[1]) : 10000;
    const int large = argc > 2 ? std::atoi (argv[2]) : 100000;
    const int rounds = argc > 3 ? std::atoi (argv[3]) : 5;

    juce::ScopedJuceInitialiser_GUI juce;
    FakeAccountServer server;
    kestro::licensing::ApiClient::Options options;
    options.siteBaseUrl = server.baseUrl();
    options.timeoutMs = 120000;
    kestro::licensing::ApiClient client (options);

    const auto path = juce::String ("/custom-api/v1/products");
    Step steps[2];
    const int counts[2] = { small, large };

    for (int i = 0; i < 2; ++i)
    {
        const auto body = productsAnswer (counts[i]);
        steps[i].bytes = body.size();
        server.addStatic ("/wp-json" + path, FakeAccountServer::Reply::text (200, body, "application/json"));

        std::map<int, juce::String> locations;
        juce::Array<juce::var> orderList;

        for (int p = 0; p < counts[i]; p += 10)
        {
            locations[1000 + p] = "/opt/kestro/content/product-" + juce::String (p);
            orderList.add (juce::JSON::parse ("{\"order_id\": " + juce::String (p) + ", \"status\": \"completed\", \"product\": {\"id\": "
                                              + juce::String (1000 + p) + ", \"api_keys\": [\"key-" + juce::String (p) + "\"]}}"));
        }

        kestro::licensing::OrdersModel orders;
        orders.setFromJson (orderList);
        const kestro::licensing::SubscriptionsModel subscriptions;

        for (int r = 0; r < rounds; ++r)
        {
            juce::var answer;
            steps[i].answerMs.push_back (timeMs ([&]
                                                 { answer = client.makeRequestSync (path, "GET", {}); }));

            kestro::licensing::ProductsModel model;
            steps[i].modelMs.push_back (timeMs ([&]
                                                { model.setFromJson (answer); }));
        }

        // The program's load: the catalog it replaces is the previous round's.
        const juce::TemporaryFile stateFolder;
        stateFolder.getFile().createDirectory();
        backend::StateStore store (stateFolder.getFile().getChildFile ("state.kestro"));

        kestro::licensing::ProductsModel catalog;
        catalog.setFromJson (client.makeRequestSync (path, "GET", {}));

        for (int r = 0; r < rounds; ++r)
        {
            bool done = false;
            const auto start = juce::Time::getMillisecondCounterHiRes();

            client.getCatalog ([&] (const juce::var&, std::unique_ptr<kestro::licensing::ProductsModel> built)
                               {
                                   steps[i].takeOverMs.push_back (timeMs ([&]
                                                                          {
                                                                              if (built != nullptr)
                                                                              {
                                                                                  std::swap (catalog, *built);
                                                                                  client.releaseCatalog (std::move (built));
                                                                              }

                                                                              catalog.updateInstalledLocations (locations);
                                                                              catalog.applyEntitlements (orders, subscriptions); }));
                                   done = true; });

            while (! done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            steps[i].loadMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
            steps[i].products = catalog.products.size();

            steps[i].stateCopyMs.push_back (timeMs ([&]
                                                    { store.adoptProducts (catalog.toVar()); }));
        }
    }

    for (int i = 0; i < 2; ++i)
        std::printf ("%7d products (%zu read, %.1f MiB answer): fetch+check+parse %.1f ms, model %.1f ms (both request thread); "
                     "load %.1f ms, of it on the message thread %.2f ms (worst %.2f); catalog into the state %.1f ms (message thread)\n",
                     counts[i],
                     steps[i].products,
                     (double) steps[i].bytes / (1024.0 * 1024.0),
                     median (steps[i].answerMs),
                     median (steps[i].modelMs),
                     median (steps[i].loadMs),
                     median (steps[i].takeOverMs),
                     *std::max_element (steps[i].takeOverMs.begin(), steps[i].takeOverMs.end()),
                     median (steps[i].stateCopyMs));

    const auto smallModel = median (steps[0].modelMs);
    std::printf ("model ratio large / small: %.2f (sizes %.1f)\n", smallModel > 0 ? median (steps[1].modelMs) / smallModel : 0.0, (double) large / (double) small);
    return 0;
}
