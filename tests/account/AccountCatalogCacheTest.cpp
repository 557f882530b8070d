/*
 * Runs the account catalog cache against a local fake server: idle, after a full fetch, after a
 * failure in each request, and when cleared or robbed of its client halfway. startFetch puts the
 * cache into its fetching state and starts the chain, an Outcome records what the waiter is told,
 * and pumping lets the answers arrive. The cache is one instance shared by all the tests, so
 * CacheFixture clears it before and after each use.
 */
#include "account/AccountCatalogCache.h"
#include "account/ApiClient.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>

namespace kestro::licensing
{
/** Starts the fetch chain that nothing in the program starts, so its paths can be run. */
struct AccountCatalogCacheTestAccess
{
    static void startFetch (AccountCatalogCache& cache, ApiClient& client, AccountCatalogCache::Waiter waiter)
    {
        juce::uint32 generation;
        {
            // All the fields change under one lock, so another thread can't see a fetch running
            // without its client or waiter.
            const juce::ScopedLock sl (cache.lock);
            cache.fetching = true;
            cache.ready = false;
            cache.fetchGeneration = generation = cache.generation;
            cache.fetchClient = &client;
            cache.waiters.add (std::move (waiter));
        }

        // Called with the lock released and with the local copy of the generation. A clear() from
        // here on raises the cache's own number, which makes this fetch out of date.
        cache.beginFetch (client, generation);
    }
};
} // namespace kestro::licensing

using kestro::licensing::AccountCatalogCache;
using kestro::licensing::AccountCatalogCacheTestAccess;
using kestro::licensing::ApiClient;
using kestro::test::FakeAccountServer;

namespace
{
struct Outcome
{
    // A count and not a flag, so that a waiter called twice is noticed.
    int calls = 0;
    bool ok = false;
    juce::String message;

    AccountCatalogCache::Waiter waiter()
    {
        // Captures this, so the Outcome must stay where it is until the waiter has run.
        return [this] (bool o, const juce::String& m)
        { ++calls; ok = o; message = m; };
    }
};

struct CacheFixture
{
    CacheFixture()
    {
        server.addAccount (kestro::test::makeSampleAccount());
        client->setAccessToken (server.issueTokens ("demo")["token"].toString());
        cache.clear();
    }

    // Runs before the members are destroyed, so the cache lets go while the client and the server
    // still exist.
    ~CacheFixture() { cache.clear(); }

    std::unique_ptr<ApiClient> makeClient()
    {
        ApiClient::Options o;
        o.siteBaseUrl = server.baseUrl();
        return std::make_unique<ApiClient> (o);
    }

    // Must stay above client, whose initialiser calls makeClient() and so needs the server's
    // address. Destruction runs the other way round, client first.
    FakeAccountServer server;
    std::unique_ptr<ApiClient> client = makeClient();
    AccountCatalogCache& cache = AccountCatalogCache::instance();
};
} // namespace

TEST (AccountCatalogCache, ClearAndAbortOnAnIdleCache)
{
    auto& cache = AccountCatalogCache::instance();
    ApiClient::Options o;
    o.siteBaseUrl = FakeAccountServer::refusedPortUrl();
    ApiClient client (o);

    // Compared with the value before, since the shared instance keeps counting from test to test.
    const auto before = cache.getGeneration();
    cache.clear();
    EXPECT_EQ (cache.getGeneration(), before + 1);

    cache.abortFor (client); // nothing runs: nothing changes
    EXPECT_EQ (cache.getGeneration(), before + 1);
    EXPECT_FALSE (cache.isReady());
}

TEST (AccountCatalogCache, AFetchStoresTheThreeDocuments)
{
    CacheFixture f;
    Outcome outcome;

    AccountCatalogCacheTestAccess::startFetch (f.cache, *f.client, outcome.waiter());
    // Ends as soon as the waiter has been called; 10000 is only the limit. The checks below mean
    // nothing without an answer, hence ASSERT.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return outcome.calls == 1; },
                                          10000));

    EXPECT_TRUE (outcome.ok);
    EXPECT_TRUE (outcome.message.isEmpty());
    EXPECT_TRUE (f.cache.isReady());
    EXPECT_EQ (f.cache.getProducts().size(), 6);
    EXPECT_EQ (f.cache.getOrders().size(), 3);
    EXPECT_TRUE (f.cache.getSubscriptions()["subscriptions"].isArray());

    // a request to another client than the fetch's changes nothing
    auto other = f.makeClient();
    const auto generation = f.cache.getGeneration();
    f.cache.abortFor (*other);
    EXPECT_EQ (f.cache.getGeneration(), generation);
}

TEST (AccountCatalogCache, FailuresEndTheFetchWithTheirText)
{
    using Reply = FakeAccountServer::Reply;

    struct Case
    {
        const char* name;
        const char* path;
        Reply reply;
        bool ok;
        const char* message;
    };

    // A "message" fails the fetch even with status 200, as the orders row shows. For subscriptions
    // it does so only when the "subscriptions" key is absent: with both keys the fetch succeeds
    // and the waiter's text is empty.
    const Case cases[] = {
        { "products message", "/wp-json/custom-api/v1/products", Reply::json (500, juce::JSON::parse (R"({"message":"boom"})")), false, "boom" },
        { "orders message", "/wp-json/custom-api/v1/orders", Reply::json (200, juce::JSON::parse (R"({"message":"x"})")), false, "x" },
        { "subscriptions with both keys loads", "/wp-json/custom-api/v1/subscriptions", Reply::json (200, juce::JSON::parse (R"({"message":"m","subscriptions":[]})")), true, "" },
        { "subscriptions message only", "/wp-json/custom-api/v1/subscriptions", Reply::json (200, juce::JSON::parse (R"({"message":"gone"})")), false, "gone" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each row, so the reply scripted for one path doesn't carry over into
        // the next row.
        CacheFixture f;
        Outcome outcome;
        f.server.script (c.path, c.reply);

        AccountCatalogCacheTestAccess::startFetch (f.cache, *f.client, outcome.waiter());
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return outcome.calls == 1; },
                                              10000));

        EXPECT_EQ (outcome.ok, c.ok);
        EXPECT_EQ (outcome.message, c.message);
        EXPECT_EQ (f.cache.isReady(), c.ok);

        if (! c.ok)
        {
            // Also holds for the orders and subscriptions rows, where the products request itself
            // was not the one that failed: no partial catalog can be read.
            EXPECT_TRUE (f.cache.getProducts().isVoid());
        }
    }
}

TEST (AccountCatalogCache, AnAnswerAfterClearIsDropped)
{
    CacheFixture f;
    Outcome outcome;
    auto gate = f.server.hold ("/wp-json/custom-api/v1/products");

    AccountCatalogCacheTestAccess::startFetch (f.cache, *f.client, outcome.waiter());
    // Waits until the request is at the server, so that clear() meets a fetch that is really under
    // way.
    ASSERT_TRUE (gate->waitUntilHeld (1));

    f.cache.clear();
    // Nothing is pumped in between, so this shows that clear() itself calls the waiter.
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_EQ (outcome.message, "Account catalog cleared.");

    gate->release();
    // Gives the late answer time to arrive. The checks after it show that it neither calls the
    // waiter again nor stores anything, and that the chain never goes on to ask for orders.
    kestro::test::pumpFor (300);

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (f.cache.isReady());
    EXPECT_TRUE (f.cache.getProducts().isVoid());
    EXPECT_EQ (f.server.count ("/wp-json/custom-api/v1/orders"), 0);
}

TEST (AccountCatalogCache, DestroyingTheFetchClientAborts)
{
    CacheFixture f;
    Outcome outcome;
    auto gate = f.server.hold ("/wp-json/custom-api/v1/products");

    AccountCatalogCacheTestAccess::startFetch (f.cache, *f.client, outcome.waiter());
    ASSERT_TRUE (gate->waitUntilHeld (1));

    // Destroying the client has to end the fetch before reset() returns: the waiter's call is
    // checked without pumping.
    f.client.reset();
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Account catalog aborted.");
    EXPECT_FALSE (f.cache.isFetching());
    // Lets the held request go before the fixture takes the server down.
    gate->release();
}
