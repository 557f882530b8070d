/*
 * Runs AccountListLoader against a fake account server and checks on which threads a list's
 * entries are built and freed. The list model used here counts the construction and destruction of
 * its entries through a static pointer to the fixture's counters, so only one fixture may be alive
 * at a time. The fixture joins server, client, list and loader, and its wait pumps the message
 * loop until one of the two handlers has run. The test loads, loads again and clears, reading the
 * counters after each step.
 */
#include "account/AccountListLoader.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccountClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace kestro::licensing;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
/** Counts where a list's entries are made and freed: a long list's are work in step with it. */
struct EntryThreads
{
    // Atomic, because request threads count here while the test reads from its own thread.
    std::atomic<int> builtOnMessageThread { 0 }, builtElsewhere { 0 }, freedOnMessageThread { 0 }, freedElsewhere { 0 };
};

/** A list model whose entries note the threads they are built and freed on. */
struct NotedList
{
    struct Entries
    {
        explicit Entries (int n) : count (n) { note (threads->builtOnMessageThread, threads->builtElsewhere); }
        ~Entries() { note (threads->freedOnMessageThread, threads->freedElsewhere); }

        static void note (std::atomic<int>& onMessageThread, std::atomic<int>& elsewhere)
        {
            // The conditional yields a reference to one of the two counters, so exactly one of
            // them goes up per call. Without a message manager the thread counts as elsewhere.
            ++(juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : elsewhere);
        }

        const int count;
    };

    // The new entries are built before the assignment frees the old ones. An answer that is no
    // array still builds entries, with a count of 0, which size() tells apart from a list never
    // set or cleared, -1.
    void setFromJson (const juce::var& answer) { entries = std::make_unique<Entries> (answer.isArray() ? answer.size() : 0); }
    int size() const { return entries != nullptr ? entries->count : -1; }

    std::unique_ptr<Entries> entries;
    // Has to point to living counters before the first Entries is built and until the last one is
    // gone, since note() uses it unchecked.
    static inline EntryThreads* threads = nullptr;
};

juce::var answerOf (const char* text) { return juce::JSON::parse (juce::String (text)); }

struct LoaderFixture
{
    EntryThreads threads;
    FakeAccountServer server;
    std::unique_ptr<ApiClient> api;
    int handlerCalls = 0, loads = 0;
    juce::StringArray failures;
    NotedList list;
    std::unique_ptr<AccountListLoader<NotedList>> loader;

    LoaderFixture()
    {
        NotedList::threads = &threads;
        api = kestro::test::makeSampleAccountClient (server);
        // Plays the token refresh: a new token is set first, then the continuation is told true,
        // which has the refused request sent again with that token.
        api->setAuthFailureHandler ([this] (std::function<void (bool)> continuation)
                                    {
                                        ++handlerCalls;
                                        api->setAccessToken (server.issueTokens ("demo")["token"].toString());
                                        continuation (true); });
        AccountListLoader<NotedList>::Handlers handlers;
        handlers.loaded = [this]
        { ++loads; };
        handlers.failed = [this] (const juce::String& m)
        { failures.add (m); };
        loader = std::make_unique<AccountListLoader<NotedList>> (*api, list, "Failed.", juce::Identifier(), std::move (handlers));
    }

    ~LoaderFixture()
    {
        // The counts have been read: what is left may go anywhere, while they still exist.
        loader.reset();
        api.reset();
        list.entries.reset();
        // Comes after the last entries are gone, because their destructor still writes through
        // this pointer.
        NotedList::threads = nullptr;
    }

    void refreshAndWait()
    {
        // The sum counts loads and failures alike, so a failed refresh ends the wait too. On a
        // second load it goes from 1 to 2.
        const auto before = loads + failures.size();
        loader->refresh ([this] (ApiClient::Completion done, ApiClient::AnswerReader read)
                         { api->getOrders (std::move (done), std::move (read)); });
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return loads + failures.size() > before; },
                                              10000));
    }
};
} // namespace

// Entries stand for a large account's list: neither built nor freed where the window waits.
TEST (AccountListLoader, AListIsBuiltAndTheListItReplacesFreedOffTheMessageThread)
{
    struct Case
    {
        const char* name;
        std::vector<Reply> replies; // then the sample account's three orders
        int handlerCalls;
        const char* failure; // null: the list loads
    };

    const Case cases[] = {
        { "a list", {}, 0, nullptr },
        { "a list sent again after a refresh", { Reply::json (401, answerOf (R"({"message":"stale"})")) }, 1, nullptr },
        { "a 401 without a message, then a list", { Reply::json (401, answerOf (R"({"code":"expired"})")) }, 1, nullptr },
        { "an error object", { Reply::json (500, answerOf (R"({"message":"boom"})")) }, 0, "boom" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoaderFixture f;

        for (const auto& reply : c.replies)
            f.server.script ("/wp-json/custom-api/v1/orders", reply);

        f.refreshAndWait();
        EXPECT_EQ (f.handlerCalls, c.handlerCalls);

        if (c.failure != nullptr)
        {
            EXPECT_EQ (f.failures, juce::StringArray (c.failure));
            EXPECT_EQ (f.list.size(), -1);
            // An error answer must not reach the model at all: no entries are built on either
            // thread, not even an empty set.
            EXPECT_EQ (f.threads.builtElsewhere + f.threads.builtOnMessageThread, 0);
            continue;
        }

        ASSERT_EQ (f.loads, 1) << f.failures.joinIntoString ("; ");
        EXPECT_EQ (f.list.size(), 3);

        // a second load replaces the list, which goes to a request thread to be freed
        f.refreshAndWait();
        ASSERT_EQ (f.loads, 2);
        EXPECT_EQ (f.list.size(), 3);
        // With both loads built elsewhere this is 2, so the wait below ends at 1 freed: all but
        // the entries in use. The wait is needed because freeing may come after the loaded
        // handler.
        const auto builtElsewhere = f.threads.builtElsewhere.load();
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return f.threads.freedElsewhere == builtElsewhere - 1; },
                                              10000));

        // and emptied, likewise
        f.loader->clear();
        EXPECT_EQ (f.list.size(), -1);
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return f.threads.freedElsewhere == builtElsewhere; },
                                              10000));
        // Checked after the last entries were freed, so that a free on the wrong thread at any
        // step of the case shows here.
        EXPECT_EQ (f.threads.builtOnMessageThread, 0);
        EXPECT_EQ (f.threads.freedOnMessageThread, 0);
    }
}
