/*
 * Checks that AccountLists marks products as owned from the lists it holds when applyTo is called.
 * The fixture listens for the finished notice, loads the lists from a fake server and keeps a
 * catalog of its own to apply them to. Each case loads once, does something in between, applies,
 * and compares the owned ids together with their keys.
 */
#include "account/AccountLists.h"
#include "account/ProductsModel.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/SampleAccountClient.h"

#include <gtest/gtest.h>

using namespace kestro::licensing;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
struct ListsFixture : AccountLists::Listener
{
    FakeAccountServer server;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AccountLists> lists;
    ProductsModel products;
    int finished = 0;

    ListsFixture()
    {
        api = kestro::test::makeSampleAccountClient (server);
        lists = std::make_unique<AccountLists> (*api);
        lists->addListener (this);
        // The catalog is filled directly from the sample account, so only orders and subscriptions
        // matter to what the server is asked for here.
        products.setFromJson (kestro::test::makeSampleAccount().products);
    }

    // The body runs before the members are destroyed, so the lists are still there to be
    // unsubscribed from.
    ~ListsFixture() override { lists->removeListener (this); }

    void accountListsFinished() override { ++finished; }

    void load()
    {
        // Taken before the refresh, so that a second load waits for its own notice and is not
        // satisfied by the first.
        const auto before = finished;
        lists->refresh();
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return finished > before; },
                                              10000));
    }

    // Gives each owned product as its id and its keys, as in 101:KEY-ALPHA-1. Several keys are
    // joined by a plus sign, so a key added twice would show.
    juce::StringArray owned() const
    {
        juce::StringArray ids;

        for (auto& p : products.products)
            if (p->owned)
                ids.add (juce::String (p->id) + ":" + p->apiKeys.joinIntoString ("+"));

        return ids;
    }
};
} // namespace

// The notice comes with what the lists grant merged beforehand; what is applied is always what
// the lists hold at that moment.
TEST (AccountLists, OwnershipIsWhatTheListsHoldWhenApplied)
{
    struct Case
    {
        const char* name;
        std::function<void (ListsFixture&)> between; // after the first load, before applying
        bool ownsTheSampleAccountsProducts;
    };

    const Case cases[] = {
        { "right after the notice", [] (ListsFixture&) {}, true },
        { "a second time, at once", [] (ListsFixture& f)
          { f.lists->applyTo (f.products); },
          true },
        { "to a new catalog, later", [] (ListsFixture& f)
          {
              f.lists->applyTo (f.products);
              kestro::test::pumpFor (300);
              // The new catalog carries no ownership from the earlier apply, so what the case
              // finds can come only from the last one.
              f.products = {};
              f.products.setFromJson (kestro::test::makeSampleAccount().products);
          },
          true },
        { "after the lists were cleared", [] (ListsFixture& f)
          { f.lists->clear(); },
          false },
        { "after a load of empty lists", [] (ListsFixture& f)
          {
              // The two answers differ in shape: orders are a bare array, subscriptions an array
              // inside an object.
              f.server.script ("/wp-json/custom-api/v1/orders", Reply::json (200, juce::Array<juce::var>()));
              f.server.script ("/wp-json/custom-api/v1/subscriptions", Reply::json (200, juce::JSON::parse (R"({"subscriptions":[]})")));
              f.load();
          },
          false },
        { "after a load of the same lists again", [] (ListsFixture& f)
          { f.load(); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ListsFixture f;
        f.load();
        c.between (f);
        // In the cases that have applied before, this is a repeat and must neither add keys again
        // nor lose any.
        f.lists->applyTo (f.products);

        // completed orders for 101 and 103, the rent-to-own subscription for 105
        if (c.ownsTheSampleAccountsProducts)
            EXPECT_EQ (f.owned().joinIntoString (" "), "101:KEY-ALPHA-1 103:KEY-PRESETS-1 105:KEY-CHARLIE-1");
        else
            EXPECT_TRUE (f.owned().isEmpty()) << f.owned().joinIntoString (" ");
    }
}
