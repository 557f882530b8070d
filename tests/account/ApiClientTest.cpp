/*
 * Sends ApiClient's requests to a fake server in the same process and checks both what goes over
 * the wire and what reaches the caller. The tests cover normalised answers, endpoints, the refresh
 * after a 401, catalogs, content streams, deadlines, redirects and the end of the client's life.
 * Replies are scripted per path and used in order, so they are scripted before the request is
 * sent. Completions mostly come through the message loop, which a test pumps until a flag changes;
 * two content tests ask for the fetching thread instead and just sleep.
 */
#include "account/ApiClient.h"
#include "account/JsonObjectBuilder.h"
#include "account/ProductsModel.h"
#include "platform/ThreadPriority.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using kestro::licensing::ApiClient;
using kestro::licensing::JsonObjectBuilder;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
// Long enough for a loaded machine under ThreadSanitizer; the timeout tests give their own.
ApiClient::Options optionsFor (const juce::String& base, int timeoutMs = 10000)
{
    ApiClient::Options o;
    o.siteBaseUrl = base;
    o.timeoutMs = timeoutMs;
    return o;
}

// One-line text for comparing answers. The order of keys is part of it, so the tests fix that
// order as well.
juce::String jsonText (const juce::var& v) { return juce::JSON::toString (v, true); }

juce::var parse (const char* text) { return juce::JSON::parse (juce::String (text)); }

// Uses the default layout of JSON::toString, not the one-line form above, because the result is
// compared byte for byte with the body that was sent.
std::string bodyOf (const juce::var& v) { return juce::JSON::toString (v).toStdString(); }

/** Sends an async GET through the pipeline and waits for its completion. */
juce::var getAndWait (ApiClient& client, void (ApiClient::*op) (ApiClient::Completion))
{
    juce::var result;
    bool done = false;
    (client.*op) ([&] (const juce::var& r)
                  { result = r; done = true; });
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return done; },
                                          10000));
    // Still void if the wait ran out; the failure has been recorded by then, and the caller's own
    // checks run on the void value.
    return result;
}
} // namespace

//==============================================================================
TEST (ApiClientNormalise, EveryOutcomeBecomesOneValue)
{
    FakeAccountServer server;
    // The time-out of 700 ms is well below the 2500 ms for which the last case holds its reply,
    // and leaves the other cases time to answer.
    ApiClient client (optionsFor (server.baseUrl(), 700));

    struct Case
    {
        const char* name;
        Reply reply;
        const char* expected; // JSON text of the normalised value
    };

    // The expected text also fixes where a key stands. Status and ok are added behind the server's
    // own keys, but a status the server sent is replaced in place: status "weird" and a 1, sent
    // with 201, become status 201, a 1, ok true. Arrays get no keys at all.
    const Case cases[] = {
        { "empty 200", Reply::empty (200), R"({"status":200,"message":"Invalid response received from server.","code":"invalid_response","ok":false,"offline":false})" },
        { "non-JSON 200", Reply::text (200, "hello there", "text/plain"), R"({"status":200,"message":"Invalid response received from server.","code":"invalid_response","ok":false,"offline":false})" },
        { "HTML 404", Reply::text (404, "<html><body>Not here</body></html>"), R"({"status":404,"message":"Request failed with HTTP status 404.","code":"request_failed","ok":false,"offline":false})" },
        { "empty 500", Reply::empty (500), R"({"status":500,"message":"Request failed with HTTP status 500.","code":"request_failed","ok":false,"offline":false})" },
        { "JSON 500 without ok", Reply::json (500, parse (R"({"message":"boom"})")), R"({"message":"boom","status":500,"ok":false})" },
        { "200 with ok false", Reply::json (200, parse (R"({"ok":false,"message":"nope"})")), R"({"ok":false,"message":"nope","status":200})" },
        { "server status replaced", Reply::json (201, parse (R"({"status":"weird","a":1})")), R"({"status":201,"a":1,"ok":true})" },
        { "401 object", Reply::json (401, parse (R"({"code":"x","message":"no"})")), R"({"code":"x","message":"no","status":401,"ok":false})" },
        { "array unchanged", Reply::json (200, parse ("[1,2,3]")), "[1,2,3]" },
        { "bare JSON string is no document", Reply::text (200, "\"just text\"", "application/json"), R"({"status":200,"message":"Invalid response received from server.","code":"invalid_response","ok":false,"offline":false})" },
        { "bare JSON number on 500", Reply::text (500, "42", "application/json"), R"({"status":500,"message":"Request failed with HTTP status 500.","code":"request_failed","ok":false,"offline":false})" },
        { "body cut short", Reply::json (200, parse (R"({"message":"a long enough document"})")).withCutAfter (5), R"({"status":200,"message":"Invalid response received from server.","code":"invalid_response","ok":false,"offline":false})" },
        { "reply held past the time-out", Reply::json (200, parse ("{}")).withDelay (2500), R"({"status":0,"message":"Request failed. Please check your network and try again.","code":"network_unavailable","ok":false,"offline":true})" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script ("/wp-json/custom-api/v1/products", c.reply);
        // Blocks until the value is there, so nothing has to be pumped here, not even for the
        // request that times out.
        const auto response = client.makeRequestSync ("/custom-api/v1/products", "GET", {});
        // The expected text is parsed and written again, so both sides have passed through the
        // same writer and its spacing does not matter.
        EXPECT_EQ (jsonText (response), jsonText (parse (c.expected)));
    }
}

TEST (ApiClientNormalise, AnAnswerPastTheParserBoundsIsAFailedRequest)
{
    // JUCE's parser recurses once per level, overflows on long numbers and slows to minutes on
    // an object with very many keys; such answers never reach it.
    FakeAccountServer server;
    ApiClient client (optionsFor (server.baseUrl()));

    const auto repeat = [] (const std::string& unit, int times)
    {
        std::string s;
        // Reserves the whole length up front; the longest text is built from 300,000 pieces.
        s.reserve (unit.size() * (size_t) times);
        for (int i = 0; i < times; ++i)
            s += unit;
        return s;
    };

    // Gives one object with the keys k200000 down to k1, each different and each with the value 0.
    std::string manyKeys = "{";
    for (int i = 0; i < 200000; ++i)
        manyKeys += (i > 0 ? ",\"k" : "\"k") + std::to_string (200000 - i) + "\":0";
    manyKeys += "}";

    // many small objects: each with a name of its own, or all with the same names
    std::string manyNames = "[", manyProducts = "[";
    // The first list gives 5,000 different names, n0 to n4999; the second repeats id and title
    // 5,000 times. Only the first is to be refused, so the bound is on distinct names and not on
    // how many keys there are in all.
    for (int i = 0; i < 5000; ++i)
    {
        manyNames += (i > 0 ? ",{\"n" : "{\"n") + std::to_string (i) + "\":0}";
        manyProducts += (i > 0 ? ",{\"id\":" : "{\"id\":") + std::to_string (i) + ",\"title\":\"P\"}";
    }
    manyNames += "]";
    manyProducts += "]";

    const juce::String invalid { "Invalid response received from server." };

    struct Case
    {
        const char* name;
        const char* path;
        int status;
        std::string body;
        juce::String message; // empty: the answer is read
    };

    // The accepted cases show that ordinary answers stay within the bounds: an 18-digit number is
    // read where 24 digits are refused. The last one nests an outer array and 15 pairs of object
    // and array, 31 brackets deep around the number 1.
    const Case cases[] = {
        { "60,000 levels on the account", "/auth/v1/account", 200, repeat ("[", 60000), invalid },
        { "300,000 levels on the products", "/custom-api/v1/products", 200, repeat ("[", 300000) + repeat ("]", 300000), invalid },
        { "deep levels on an error status", "/custom-api/v1/orders", 500, repeat ("{\"a\":", 5000) + "1" + repeat ("}", 5000), "Request failed with HTTP status 500." },
        { "a 24-digit id", "/custom-api/v1/products", 200, R"([{"id": 123456789012345678901234, "title": "Big"}])", invalid },
        { "a 24-digit fraction", "/custom-api/v1/products", 200, R"([{"id": 1, "price_value": 0.123456789012345678901234}])", invalid },
        { "an exponent past an int", "/custom-api/v1/products", 200, R"([{"id": 1e99999999999}])", invalid },
        { "200,000 keys in one object", "/auth/v1/account", 200, manyKeys, invalid },
        { "5,000 distinct names across objects", "/custom-api/v1/orders", 200, manyNames, invalid },
        { "5,000 products with the same names", "/custom-api/v1/products", 200, manyProducts, {} },
        { "an account answer within every bound", "/auth/v1/account", 200, R"({"user_email": "a@b.c", "billing": {"first_name": "A", "last_name": "B"}, "n": 123456789012345678})", {} },
        { "32 levels of a product", "/custom-api/v1/products", 200, "[" + repeat ("{\"a\":[", 15) + "1" + repeat ("]}", 15) + "]", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script (juce::String ("/wp-json") + c.path, Reply::text (c.status, c.body, "application/json"));
        const auto response = client.makeRequestSync (c.path, "GET", {});

        if (c.message.isEmpty())
        {
            // A refused answer carries a code, while none of the accepted bodies has one. The
            // check also holds for arrays, which have no properties.
            EXPECT_FALSE (response.hasProperty ("code")) << jsonText (response);
            continue;
        }

        EXPECT_EQ (response["message"].toString(), c.message);
        // The HTTP status is kept and decides the code: a 200 that cannot be read is an invalid
        // response, a 500 with the same kind of body is a failed request.
        EXPECT_EQ (response["code"].toString(), c.status == 200 ? "invalid_response" : "request_failed");
        EXPECT_EQ ((int) response["status"], c.status);
    }
}

TEST (ApiClientNormalise, RefusedPortIsOffline)
{
    ApiClient client (optionsFor (FakeAccountServer::refusedPortUrl()));

    // The limit of 2 seconds is far below the 10-second time-out, so a refused connection has to
    // be reported when it is refused and not waited out.
    const auto started = juce::Time::getMillisecondCounter();
    const auto response = getAndWait (client, &ApiClient::getProducts);

    EXPECT_EQ (jsonText (response), jsonText (parse (R"({"status":0,"message":"Request failed. Please check your network and try again.","code":"network_unavailable","ok":false,"offline":true})")));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
}

//==============================================================================
TEST (ApiClientEndpoints, SendExactPathsVerbsHeadersAndBodies)
{
    FakeAccountServer server;
    ApiClient client (optionsFor (server.baseUrl()));

    struct Case
    {
        const char* name;
        std::function<void (std::function<void()>)> call; // sends, then calls done once answered
        const char* method;
        const char* path;
        juce::var body; // void: no body bytes at all
        bool withToken;
    };

    // Turns a callback without arguments into a completion that ignores its answer. It is copied
    // into the lambda because the completion runs after the call that made it has returned.
    const auto wrap = [] (auto done)
    { return [done] (const juce::var&)
      { done(); }; };

    // The last case has no completion to wait for, so it calls done itself as soon as
    // fetchS3Resource returns.
    const Case cases[] = {
        { "login", [&] (auto done)
          { client.login ("ann@example.com", "p\"w", wrap (done)); },
          "POST",
          "/wp-json/auth/v1/login",
          JsonObjectBuilder().with ("username", "ann@example.com").with ("password", "p\"w").build(),
          false },
        { "refresh", [&] (auto done)
          { client.restoreSession ("r-old", wrap (done)); },
          "POST",
          "/wp-json/auth/v1/refresh",
          JsonObjectBuilder().with ("refresh_token", "r-old").build(),
          false },
        { "account", [&] (auto done)
          { client.getUser (wrap (done)); },
          "GET",
          "/wp-json/auth/v1/account",
          {},
          true },
        { "products", [&] (auto done)
          { client.getProducts (wrap (done)); },
          "GET",
          "/wp-json/custom-api/v1/products",
          {},
          true },
        { "orders", [&] (auto done)
          { client.getOrders (wrap (done)); },
          "GET",
          "/wp-json/custom-api/v1/orders",
          {},
          true },
        { "subscriptions", [&] (auto done)
          { client.getSubscriptions (wrap (done)); },
          "GET",
          "/wp-json/custom-api/v1/subscriptions",
          {},
          true },
        { "download links", [&] (auto done)
          { client.fetchS3Resource ("101"); done(); },
          "POST",
          "/wp-json/custom-api/v1/fetch-s3-resource",
          JsonObjectBuilder().with ("product_id", "101").build(),
          true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Emptied for each case, so that the single entry checked below can only be this case's
        // request.
        server.clearLog();
        // The first flag keeps the text that was searched for, so the path is scripted whole, with
        // /wp-json in front.
        server.script (juce::String (c.path).fromFirstOccurrenceOf ("/wp-json", true, false), Reply::json (200, parse ("{}")));

        // The client outlives the cases, so the token of an earlier one has to be cleared where a
        // request is to go out without the header.
        if (c.withToken)
            client.setAccessToken ("t-123");
        else
            client.clearAccessToken();

        bool done = false;
        c.call ([&]
                { done = true; });
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return done; },
                                              10000));

        const auto log = server.requests();
        // Exactly one entry: the call was neither repeated nor accompanied by another request.
        ASSERT_EQ (log.size(), 1u);
        const auto& r = log.front();

        EXPECT_EQ (r.method, c.method);
        EXPECT_EQ (r.target, c.path);
        EXPECT_EQ (r.header ("Content-Type"), "application/json");
        EXPECT_EQ (r.hasHeader ("X-Auth-Token"), c.withToken);

        if (c.withToken)
        {
            EXPECT_EQ (r.header ("X-Auth-Token"), "t-123");
        }

        if (c.body.isVoid())
        {
            EXPECT_TRUE (r.rawBody.empty());
        }
        else
        {
            // Compared as raw bytes, which covers the order of keys and the escaping: the quote
            // inside the login password has to arrive escaped.
            EXPECT_EQ (r.rawBody, bodyOf (c.body));
        }
    }

    // the download request's id travels as a JSON string of digits
    EXPECT_TRUE (server.requests().front().json()["product_id"].isString());
}

TEST (ApiClientEndpoints, GetNeverCarriesABodyAndPostWithoutBodySendsNone)
{
    FakeAccountServer server;
    ApiClient client (optionsFor (server.baseUrl()));

    server.script ("/wp-json/custom-api/v1/orders", Reply::json (200, parse ("[]")));
    // The body passed here has to be dropped, because the method is GET.
    client.makeRequestSync ("/custom-api/v1/orders", "GET", JsonObjectBuilder().with ("ignored", "yes").build());

    server.script ("/wp-json/custom-api/v1/orders", Reply::json (200, parse ("[]")));
    // A void body means no bytes at all, not an empty JSON object or the word null.
    client.makeRequestSync ("/custom-api/v1/orders", "POST", {});

    const auto log = server.requestsTo ("/wp-json/custom-api/v1/orders");
    ASSERT_EQ (log.size(), 2u);
    EXPECT_EQ (log[0].method, "GET");
    EXPECT_TRUE (log[0].rawBody.empty());
    EXPECT_EQ (log[1].method, "POST");
    EXPECT_TRUE (log[1].rawBody.empty());
}

//==============================================================================
namespace
{
// A client whose 401 handler does its refresh on the spot, without a request of its own, so the
// server's log shows only what the client sent.
struct AuthFixture
{
    FakeAccountServer server;
    // Declared after the server because its options need the server's address; it is also
    // destroyed before the server.
    ApiClient client { optionsFor (server.baseUrl()) };
    int handlerCalls = 0;
    // Set to false, the handler issues no token and tells the client that the refresh failed.
    bool refreshSucceeds = true;

    AuthFixture()
    {
        server.addAccount (kestro::test::makeSampleAccount());
        client.setAuthFailureHandler ([this] (std::function<void (bool)> continuation)
                                      {
                                              ++handlerCalls;

                                              if (refreshSucceeds)
                                                  client.setAccessToken (server.issueTokens ("demo")["token"].toString());

                                              // Called after the new token is in place, because
                                              // the request is prepared again with the token the
                                              // client holds by then.
                                              continuation (refreshSucceeds); });
    }
};
} // namespace

TEST (ApiClientAuth, A401IsRefreshedOnceAndSentOnceMore)
{
    AuthFixture f;
    // The server never issued this token, so the first request is answered with 401 without any
    // script.
    f.client.setAccessToken ("stale");

    const auto response = getAndWait (f.client, &ApiClient::getUser);

    EXPECT_EQ (f.handlerCalls, 1);
    EXPECT_EQ (response["user_email"].toString(), "demo@kestro.example");

    const auto log = f.server.requestsTo ("/wp-json/auth/v1/account");
    ASSERT_EQ (log.size(), 2u);
    EXPECT_EQ (log[0].header ("X-Auth-Token"), "stale");
    EXPECT_EQ (log[1].header ("X-Auth-Token"), f.client.getAccessToken()); // prepared anew
}

TEST (ApiClientAuth, ASecond401IsDeliveredAsIs)
{
    AuthFixture f;
    // Two refusals in a row: the first leads to the refresh, the second has to end the request.
    // Different messages show which of them was delivered.
    f.server.script ("/wp-json/custom-api/v1/products", Reply::json (401, parse (R"({"code":"a","message":"first"})")));
    f.server.script ("/wp-json/custom-api/v1/products", Reply::json (401, parse (R"({"code":"b","message":"second"})")));

    const auto response = getAndWait (f.client, &ApiClient::getProducts);

    EXPECT_EQ (f.handlerCalls, 1);
    EXPECT_EQ (response["message"].toString(), "second");
    // A third request would mean that the second 401 had been sent round again.
    EXPECT_EQ (f.server.count ("/wp-json/custom-api/v1/products"), 2);
}

TEST (ApiClientAuth, AFailedRefreshDeliversTheFirst401)
{
    AuthFixture f;
    f.refreshSucceeds = false;
    f.server.script ("/wp-json/custom-api/v1/orders", Reply::json (401, parse (R"({"message":"first"})")));

    const auto response = getAndWait (f.client, &ApiClient::getOrders);

    EXPECT_EQ (f.handlerCalls, 1);
    EXPECT_EQ (ApiClient::getResponseStatus (response), 401);
    EXPECT_EQ (response["message"].toString(), "first");
    // Without a new token there is no point in sending again, so the server has seen the request
    // only once.
    EXPECT_EQ (f.server.count ("/wp-json/custom-api/v1/orders"), 1);
}

TEST (ApiClientAuth, A401OnTheAuthenticationPathsGoesStraightToTheCaller)
{
    AuthFixture f;
    juce::var loginResponse, refreshResponse;

    // The handler of this fixture would succeed if asked, so the count of 0 at the end shows that
    // a refused login or refresh never starts one.
    f.client.login ("demo", "wrong", [&] (juce::var r)
                    { loginResponse = r; });
    f.client.restoreSession ("unknown", [&] (juce::var r)
                             { refreshResponse = r; });

    // Both requests are under way at once and may end in either order; a value that is no longer
    // void marks an answer.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! loginResponse.isVoid() && ! refreshResponse.isVoid(); }));
    EXPECT_EQ (ApiClient::getResponseStatus (loginResponse), 401);
    EXPECT_EQ (ApiClient::getResponseStatus (refreshResponse), 401);
    EXPECT_EQ (f.handlerCalls, 0);
}

TEST (ApiClientAuth, NoCompletionAfterTheClientIsGone)
{
    FakeAccountServer server;
    auto client = std::make_unique<ApiClient> (optionsFor (server.baseUrl()));
    std::function<void (bool)> pending;
    // Keeps the continuation instead of calling it, which stands for a refresh still running when
    // the client is destroyed.
    client->setAuthFailureHandler ([&] (std::function<void (bool)> c)
                                   { pending = std::move (c); });

    server.script ("/wp-json/custom-api/v1/products", Reply::json (401, parse ("{}")));
    bool called = false;
    client->getProducts ([&] (const juce::var&)
                         { called = true; });

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return pending != nullptr; }));
    client.reset();
    pending (true); // the refresh ends after the client went
    // Gives a completion that was posted by mistake time to run before the flag is read.
    kestro::test::pumpFor (100);

    EXPECT_FALSE (called);
    // The continuation said the refresh had worked, yet the request is not sent a second time once
    // the client is gone.
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/products"), 1);
}

//==============================================================================
// A product list is read into its catalog on the request thread: the message thread gets the
// finished catalog and no list to read (a large one would hold the window for seconds).
TEST (ApiClientCatalog, AListArrivesAsItsCatalogAndAnythingElseAsItIs)
{
    struct Case
    {
        const char* name;
        std::vector<Reply> replies;
        juce::String answerMessage; // empty: the answer is released, a catalog comes
        int handlerCalls;
    };

    // The second product names no plugin of its own. Its category Alpha is the title of the first
    // product, and it is expected to end up with that one's AlphaPlug. Its title also holds an
    // HTML entity that has to be decoded.
    const auto list = parse (R"([{"id":1,"title":"Alpha","plugin_name":"AlphaPlug","categories":["Instruments"]},
                                 {"id":2,"title":"Brass &amp; Wind","categories":["Sound Expansion Packs","Alpha"]}])");

    const Case cases[] = {
        { "a list", { Reply::json (200, list) }, {}, 0 },
        { "a list sent again after a refresh", { Reply::json (401, parse (R"({"message":"stale"})")), Reply::json (200, list) }, {}, 1 },
        { "an error object", { Reply::json (500, parse (R"({"message":"boom"})")) }, "boom", 0 },
        { "an object that is no list", { Reply::json (200, parse (R"({"message":"maintenance"})")) }, "maintenance", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AuthFixture f;

        for (const auto& reply : c.replies)
            f.server.script ("/wp-json/custom-api/v1/products", reply);

        // Starts with a value that is not void, so that a void answer later proves the completion
        // delivered it.
        juce::var answer { "unset" };
        std::unique_ptr<kestro::licensing::ProductsModel> catalog;
        bool done = false;
        f.client.getCatalog ([&] (const juce::var& a, std::unique_ptr<kestro::licensing::ProductsModel> built)
                             {
                                 answer = a;
                                 catalog = std::move (built);
                                 done = true; });
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return done; },
                                              10000));

        EXPECT_EQ (f.handlerCalls, c.handlerCalls);

        // Anything but a list comes through as an answer with its message, and no catalog is made,
        // even when the status was 200.
        if (c.answerMessage.isNotEmpty())
        {
            EXPECT_EQ (answer["message"].toString(), c.answerMessage);
            EXPECT_EQ (catalog, nullptr);
            continue;
        }

        // The opposite outcome: with a catalog there is no answer left for the message thread to
        // hold or free.
        EXPECT_TRUE (answer.isVoid()) << jsonText (answer);
        ASSERT_NE (catalog, nullptr);
        ASSERT_EQ (catalog->products.size(), 2u);
        EXPECT_EQ (catalog->products[1]->title, "Brass & Wind");
        EXPECT_EQ (catalog->products[1]->pluginName, "AlphaPlug");

        // freed on a request thread while a product of it lives on here
        const auto kept = catalog->products[0];
        f.client.release (std::move (catalog));
        EXPECT_EQ (kept->title, "Alpha");
    }
}

//==============================================================================
TEST (ApiClientContent, StreamArrivesWhateverTheStatus)
{
    FakeAccountServer server;
    ApiClient client (optionsFor (server.baseUrl()));
    server.addStatic ("/img/tile.png", Reply::bytes (200, std::string ("\x89PNG\r\n\x1a\n", 8), "image/png"));
    // The reply is cut after 1000 of its 4096 bytes, so a client that passed on what it had would
    // deliver a short picture.
    server.addStatic ("/img/cut.png", Reply::bytes (200, std::string (4096, 'p'), "image/png").withCutAfter (1000));
    server.addStatic ("/img/chunked.png", Reply::bytes (200, std::string (4096, 'p'), "image/png").withChunked());

    struct Case
    {
        const char* name;
        juce::String url;
        bool expectStream;
        std::string expectedBody;
    };

    // A stream means that a whole body arrived, not that the request succeeded: the 404 page is
    // delivered like the picture. No stream covers the rest, a refused port, an address that is
    // not HTTP and a body that broke off.
    const Case cases[] = {
        { "found", server.baseUrl() + "/img/tile.png", true, std::string ("\x89PNG\r\n\x1a\n", 8) },
        { "404 page", server.baseUrl() + "/img/missing.png", true, "<html><body><h1>404 Not Found</h1></body></html>" },
        { "no server", FakeAccountServer::refusedPortUrl() + "/img/tile.png", false, {} },
        { "not http", "file:///etc/hostname", false, {} },
        { "connection closed mid-body", server.baseUrl() + "/img/cut.png", false, {} },
        { "chunked, whole", server.baseUrl() + "/img/chunked.png", true, std::string (4096, 'p') },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool done = false;
        std::unique_ptr<juce::InputStream> stream;

        client.makeContentRequest (c.url, [&] (std::unique_ptr<juce::InputStream> s)
                                   { stream = std::move (s); done = true; });
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return done; },
                                              10000));
        ASSERT_EQ (stream != nullptr, c.expectStream);

        if (stream != nullptr)
        {
            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock (bytes);
            EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), c.expectedBody);
        }
    }

    // Goes over every request that reached this server; the refused port and the file address
    // leave no entry here.
    for (auto& r : server.requests())
        EXPECT_EQ (r.header ("Accept"), "*/*");
}

TEST (ApiClientContent, ABodyPastTheCallersCapIsNoContentAndMayArriveOnTheFetchingThread)
{
    FakeAccountServer server;
    ApiClient client (optionsFor (server.baseUrl()));
    server.addStatic ("/img/large.png", Reply::bytes (200, std::string (5000, 'p'), "image/png"));

    // Two caps on either side of the limit for a body of 5000 bytes: 4999 is one byte short and
    // gives no stream, while 5000 is just enough.
    for (const size_t cap : { (size_t) 4999, (size_t) 5000 })
    {
        SCOPED_TRACE (cap);
        std::atomic<int> calls { 0 };
        // Starts as true, so the check for false at the end holds only if the completion really
        // ran and wrote its own result.
        std::atomic<bool> gotStream { false }, onMessageThread { true };
        ApiClient::ContentOptions contentOptions;
        contentOptions.maxBodyBytes = cap;
        contentOptions.completeOnFetchingThread = true;

        client.makeContentRequest (server.baseUrl() + "/img/large.png", contentOptions, [&] (std::unique_ptr<juce::InputStream> s)
                                   {
                                       onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                       gotStream = s != nullptr;
                                       // Raised last, because the waiting loop watches this
                                       // counter and the other two values are read once it has
                                       // changed.
                                       ++calls; });

        // Nothing is pumped: the completion does not need the message loop.
        for (int i = 0; i < 1000 && calls == 0; ++i)
            juce::Thread::sleep (10);

        EXPECT_EQ (calls.load(), 1);
        EXPECT_EQ (gotStream.load(), cap >= 5000);
        EXPECT_FALSE (onMessageThread.load());
    }
}

TEST (ApiClientContent, AFetchRunsOnAThreadThatGivesWayToTheWindows)
{
    // Pictures are fetched while the user scrolls: a fetching thread that wakes in a frame must
    // not take the processor of the window's thread.
    FakeAccountServer server;
    ApiClient client (optionsFor (server.baseUrl()));
    server.addStatic ("/img/tile.png", Reply::bytes (200, std::string (100, 'p'), "image/png"));

    std::atomic<int> calls { 0 };
    std::atomic<bool> yielding { false };
    ApiClient::ContentOptions contentOptions;
    contentOptions.completeOnFetchingThread = true;

    client.makeContentRequest (server.baseUrl() + "/img/tile.png", contentOptions, [&] (std::unique_ptr<juce::InputStream>)
                               {
                                   // Has to be asked inside the completion, since the answer
                                   // concerns the thread that asks, and that is the fetching one
                                   // here.
                                   yielding = kestro::platform::ThreadPriority::isYieldingToOthers();
                                   ++calls; });

    // Waits at most 1000 times 10 ms, so 10 seconds, and stops at the first completion.
    for (int i = 0; i < 1000 && calls == 0; ++i)
        juce::Thread::sleep (10);

    ASSERT_EQ (calls.load(), 1);
    EXPECT_TRUE (yielding.load());
    // The counterpart on a normal thread: it shows that the query can also answer false and that
    // the fetch left this thread's priority alone.
    EXPECT_FALSE (kestro::platform::ThreadPriority::isYieldingToOthers()) << "the test's own thread";
}

TEST (ApiClientDeadline, ATricklingAnswerEndsAtItsDeadline)
{
    // 1 MiB at 20 bytes a second never stalls long enough for the time-out of silence.
    FakeAccountServer server;
    // The whole body has 1,048,576 bytes, which at this rate would take more than 14 hours.
    const auto trickle = Reply::bytes (200, std::string (1 << 20, '['), "application/json").withThrottle (20);
    server.script ("/wp-json/custom-api/v1/products", trickle);
    server.addStatic ("/img/trickle.png", trickle);

    auto options = optionsFor (server.baseUrl());
    // Only the deadlines are shortened. The time-out stays at 10 seconds, so it is the 400 ms that
    // have to end both requests.
    options.requestDeadlineMs = 400;
    options.contentDeadlineMs = 400;
    ApiClient client (options);

    const auto products = getAndWait (client, &ApiClient::getProducts);
    EXPECT_EQ (products["ok"], juce::var (false)) << jsonText (products);

    bool done = false;
    std::unique_ptr<juce::InputStream> stream;
    client.makeContentRequest (server.baseUrl() + "/img/trickle.png", [&] (std::unique_ptr<juce::InputStream> s)
                               { stream = std::move (s); done = true; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return done; },
                                          10000));
    // What had arrived before the deadline is dropped; a partial body is never handed over as a
    // stream.
    EXPECT_EQ (stream, nullptr);
}

//==============================================================================
TEST (ApiClientOrigin, TheTokenNeverLeavesTheSiteOrigin)
{
    FakeAccountServer::Options options;
    // Gives the server a second address that counts as another origin, and its log notes which of
    // the two each request came to.
    options.otherOrigin = true;
    FakeAccountServer server (options);
    ApiClient client (optionsFor (server.baseUrl()));
    client.setAccessToken ("secret-token");

    const auto other = server.otherOriginUrl();
    server.addStatic ("/img/a.png", Reply::bytes (200, "A", "image/png"));
    server.script ("/img/redirected.png", Reply::redirect (1, (other + "/img/a.png").toStdString()));
    server.script ("/wp-json/custom-api/v1/products", Reply::redirect (1, (other + "/wp-json/custom-api/v1/products").toStdString()));
    // A redirect that stays on the site, in contrast to the one for the products above, which
    // points to the other origin.
    server.script ("/wp-json/custom-api/v1/orders", Reply::redirect (2, "/wp-json/custom-api/v1/subscriptions"));
    server.script ("/wp-json/custom-api/v1/subscriptions", Reply::json (200, parse (R"({"subscriptions":[]})")));

    int contentDone = 0;
    std::vector<juce::String> bodies;
    const auto collect = [&] (std::unique_ptr<juce::InputStream> s)
    {
        // A missing stream gets a text of its own, so a failed fetch cannot be mistaken for an
        // empty body.
        bodies.push_back (s != nullptr ? s->readEntireStreamAsString() : juce::String ("<null>"));
        ++contentDone;
    };

    client.makeContentRequest (other + "/img/a.png", collect); // image host: no token
    client.makeContentRequest (server.baseUrl() + "/img/redirected.png", collect); // site, then elsewhere
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return contentDone == 2; },
                                          10000));
    // Both fetches end at the same picture, so the comparison does not depend on which of them
    // finishes first.
    EXPECT_EQ (bodies, (std::vector<juce::String> { "A", "A" }));

    // an API request is not followed off the site; within the site it keeps its token
    const auto offSite = getAndWait (client, &ApiClient::getProducts);
    // The redirect itself becomes the answer: the caller sees the 302 and nothing is sent to the
    // other origin.
    EXPECT_EQ (ApiClient::getResponseStatus (offSite), 302);
    const auto onSite = getAndWait (client, &ApiClient::getOrders);
    EXPECT_TRUE (onSite["subscriptions"].isArray());

    int otherRequests = 0;

    for (auto& r : server.requests())
    {
        SCOPED_TRACE (r.target.toStdString());

        if (r.listener == "other")
        {
            ++otherRequests;
            EXPECT_FALSE (r.hasHeader ("X-Auth-Token"));
            EXPECT_FALSE (r.path.startsWith ("/wp-json"));
        }
        else
        {
            // Applies to every request on the site's own address, the picture that was then
            // redirected and the followed orders redirect included.
            EXPECT_EQ (r.header ("X-Auth-Token"), "secret-token");
        }
    }

    // One for the picture asked for directly and one for the redirected picture. The exact count
    // also shows that the loop above did check requests on the other origin.
    EXPECT_EQ (otherRequests, 2);
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/subscriptions"), 1);
}

//==============================================================================
TEST (ApiClientLifetime, DestroyingTheClientMidRequestReturnsPromptlyAndCallsNobody)
{
    FakeAccountServer server;
    // Requests to this path are held by the server until the gate is released, which keeps them
    // open for as long as the test needs.
    auto gate = server.hold ("/wp-json/custom-api/v1/products");
    auto imageGate = server.hold ("/img/slow.png");
    // With a time-out of 30 seconds, a quick return below cannot come from the requests having
    // timed out.
    auto client = std::make_unique<ApiClient> (optionsFor (server.baseUrl(), 30000));

    bool called = false;
    client->getProducts ([&] (const juce::var&)
                         { called = true; });
    client->makeContentRequest (server.baseUrl() + "/img/slow.png", [&] (std::unique_ptr<juce::InputStream>)
                                { called = true; });

    // Both requests have to be at the server before the client goes; otherwise the test might
    // destroy a client whose requests had not started.
    ASSERT_TRUE (gate->waitUntilHeld (1));
    ASSERT_TRUE (imageGate->waitUntilHeld (1));

    const auto started = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);

    // Lets anything already posted to the message loop run, so that a late completion would be
    // noticed.
    kestro::test::pumpFor (200);
    EXPECT_FALSE (called);
    // Released only after the checks, so that no answer from the server can have ended the
    // requests.
    gate->release();
    imageGate->release();
}

TEST (ApiClientLifetime, APoolThreadHeldPastTheStopWaitIsWaitedForNotKilled)
{
    // A request's completion is released on its pool thread when the dropped job is deleted; one
    // that takes longer than JUCE's 500 ms stop wait stands for a thread a loaded machine has not
    // scheduled yet. Stopping that thread by force ends the program.
    struct SlowRelease
    {
        explicit SlowRelease (std::atomic<bool>& r) : released (r) {}
        ~SlowRelease()
        {
            // Sleeps past the 500 ms and sets the flag afterwards, so a true flag means that the
            // destructor ran through to the end.
            juce::Thread::sleep (800);
            released = true;
        }
        std::atomic<bool>& released;
    };

    FakeAccountServer server;
    auto gate = server.hold ("/wp-json/custom-api/v1/products");
    auto client = std::make_unique<ApiClient> (optionsFor (server.baseUrl(), 30000));
    std::atomic<bool> released { false };

    // Held through a shared pointer, because std::function needs a copyable callable. The slow
    // destructor then runs once, when the last copy of the completion is dropped.
    client->getProducts ([slow = std::make_shared<SlowRelease> (released)] (const juce::var&) {});
    ASSERT_TRUE (gate->waitUntilHeld (1));

    client.reset();
    // Read directly after the reset, with no wait in between, so the client's destructor itself
    // must have waited for the pool thread.
    EXPECT_TRUE (released);
    gate->release();
}

TEST (ApiClientLifetime, EmptyingThePoolAnswersRemovedRequests)
{
    FakeAccountServer server;
    auto gate = server.hold ("/wp-json/custom-api/v1/products");
    ApiClient client (optionsFor (server.baseUrl(), 30000));

    std::vector<juce::var> answers;

    for (int i = 0; i < 6; ++i) // four run, two wait in the queue
        client.getProducts ([&] (const juce::var& r)
                            { answers.push_back (r); });

    // Waits for four, as no more than that run at once; a wait for all six could not end while the
    // gate is closed.
    ASSERT_TRUE (gate->waitUntilHeld (4));

    const auto started = juce::Time::getMillisecondCounter();
    // Has to reach both kinds of request, the four held at the server and the two not yet started.
    // Unlike destroying the client, it still answers each of them.
    client.cancelAllRequests();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);

    // All 4 + 2 completions have to come, so a request taken out of the queue is not silently
    // forgotten.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return answers.size() == 6; }));

    for (auto& a : answers)
    {
        // Running and queued requests get the same code, so a caller can tell a cancelled request
        // from a network failure.
        EXPECT_EQ (a["code"].toString(), "request_cancelled");
        EXPECT_FALSE ((bool) a["ok"]);
    }

    // Opened only now, so none of the six answers can have come from the server.
    gate->release();
}
