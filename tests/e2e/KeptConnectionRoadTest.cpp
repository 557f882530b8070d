// The catalog loads over connections the site keeps open, after each request thread's kept
// connection was spoiled: dropped without a word, or sent bytes past its last answer.

#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"

#include <gtest/gtest.h>

#include <atomic>

using kestro::test::AppHarness;
using kestro::test::FakeAccountServer;
using kestro::test::pumpUntil;
using Reply = FakeAccountServer::Reply;

namespace
{
FakeAccountServer::Options keepingConnections()
{
    FakeAccountServer::Options options;
    options.keepAlive = true;
    return options;
}

/** Has every request thread ask the site for the path once, all at the same time, so that each
    keeps a connection of its own to the site. */
bool askOnEveryRequestThread (AppHarness& app, const juce::String& path)
{
    constexpr int threads = 4;
    auto running = std::make_shared<std::atomic<int>>();
    int finished = 0;

    for (int i = 0; i < threads; ++i)
    {
        app.api.runOnRequestThread ([&api = app.api, running, path]
                                    {
                                        ++*running;

                                        for (const auto endMs = juce::Time::getMillisecondCounter() + 10000; running->load() < threads && juce::Time::getMillisecondCounter() < endMs;)
                                            juce::Thread::sleep (1);

                                        api.makeRequestSync (path, "GET", {}); },
                                    [&finished]
                                    { ++finished; });
    }

    return pumpUntil ([&]
                      { return finished == threads; },
                      15000)
           && running->load() == threads;
}
} // namespace

TEST (KeptConnectionRoad, TheProductsLoadOnTheFirstTryOverSpoiltConnections)
{
    struct Case
    {
        const char* name;
        Reply lastAnswer; // the last on each request thread's connection before the products
    };

    const Case cases[] = {
        { "the connections went silent", Reply::text (200, "{}", "application/json").withSilenceAfter() },
        { "bytes came past the answers", Reply::text (200, "{}", "application/json").withStrayBytes ("garbage", 100) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppHarness app ([]
                        { return std::make_shared<kestro::test::FakePrivilegedInstallerService>(); },
                        keepingConnections());
        ASSERT_TRUE (app.start().wasOk());
        app.server.addStatic ("/wp-json/kept", c.lastAnswer);
        ASSERT_TRUE (askOnEveryRequestThread (app, "/kept"));
        ASSERT_EQ (app.server.count ("/wp-json/kept"), 4);

        EXPECT_TRUE (app.loadProducts());
        EXPECT_FALSE (app.products.products.empty());
    }
}
