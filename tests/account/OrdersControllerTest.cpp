/*
 * Drives the orders and subscriptions controllers against a scripted account server and checks
 * which events their listeners hear and what the models hold afterwards. ListFixture builds one
 * client, hands it to both controllers and sends both sets of callbacks into a shared event log. A
 * test scripts or holds its replies first, then starts a refresh and pumps until the outcomes are
 * logged. The logout test also signs in through the same client, so that two accounts in turn use
 * the same models.
 */
#include "account/OrdersController.h"
#include "account/AccountCatalogCache.h"
#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "account/LoginController.h"
#include "account/ProductsModel.h"
#include "account/SubscriptionsController.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/SampleAccountClient.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using namespace kestro::licensing;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
// Flattens both listener interfaces into one list of strings. A failure is stored as the event
// name, a space and the message, so an empty message still leaves the trailing space that the case
// table expects.
struct ListRecorder : OrdersController::Listener,
                      SubscriptionsController::Listener
{
    std::vector<juce::String> events;

    void ordersLoaded (OrdersController&) override { events.push_back ("ordersLoaded"); }
    void ordersFailed (OrdersController&, const juce::String& m) override { events.push_back ("ordersFailed " + m); }
    void subscriptionsLoaded (SubscriptionsController&) override { events.push_back ("subscriptionsLoaded"); }
    void subscriptionsFailed (SubscriptionsController&, const juce::String& m) override { events.push_back ("subscriptionsFailed " + m); }
};

// Members are destroyed in reverse order, so the controllers go before the models and client they
// were built on, and the client goes before its server.
struct ListFixture
{
    kestro::test::Sandbox sandbox;
    FakeAccountServer server;
    std::unique_ptr<ApiClient> api;
    OrdersModel ordersModel;
    SubscriptionsModel subscriptionsModel;
    std::unique_ptr<OrdersController> orders;
    std::unique_ptr<SubscriptionsController> subscriptions;
    ListRecorder recorder;

    ListFixture()
    {
        api = kestro::test::makeSampleAccountClient (server, 5000);
        orders = std::make_unique<OrdersController> (*api, ordersModel);
        subscriptions = std::make_unique<SubscriptionsController> (*api, subscriptionsModel);
        orders->addListener (&recorder);
        subscriptions->addListener (&recorder);
    }

    void refreshBoth()
    {
        // Counting from here lets a fixture refresh more than once: the first call waits for 2
        // events, the next for 4. The wait does not care which controller answers first, but it
        // needs exactly one outcome from each.
        const auto before = recorder.events.size();
        orders->refreshOrders();
        subscriptions->refreshSubscriptions();
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return recorder.events.size() == before + 2; },
                                              10000));
    }

    // Searches from the newest event backwards, so a second refresh hides the outcome of the
    // first. The prefix "orders" matches both the loaded and the failed event; with no match the
    // result is empty.
    juce::String last (const juce::String& prefix) const
    {
        for (auto it = recorder.events.rbegin(); it != recorder.events.rend(); ++it)
            if (it->startsWith (prefix))
                return *it;

        return {};
    }
};

juce::var parsedJson (const char* text) { return juce::JSON::parse (juce::String (text)); }
} // namespace

TEST (ListControllers, WhatCountsAsLoadedOrFailed)
{
    struct Case
    {
        const char* name;
        const char* path;
        Reply reply;
        const char* ordersEvent;
        const char* subscriptionsEvent;
    };

    // Only one path is scripted per case, so the other column shows that its controller is
    // unaffected. For orders, a message fails the load even at status 200 and even when empty. For
    // subscriptions, a message fails it only when no list comes along. The HTML body has no JSON
    // message, so the text is made from the status code.
    const Case cases[] = {
        { "orders message", "/wp-json/custom-api/v1/orders", Reply::json (200, parsedJson (R"({"message":"x"})")), "ordersFailed x", "subscriptionsLoaded" },
        { "orders empty message", "/wp-json/custom-api/v1/orders", Reply::json (200, parsedJson (R"({"message":""})")), "ordersFailed ", "subscriptionsLoaded" },
        { "orders HTML 500", "/wp-json/custom-api/v1/orders", Reply::text (500, "<html/>"), "ordersFailed Request failed with HTTP status 500.", "subscriptionsLoaded" },
        { "orders object without message", "/wp-json/custom-api/v1/orders", Reply::json (200, parsedJson (R"({"foo":1})")), "ordersLoaded", "subscriptionsLoaded" },
        { "subscriptions with message and list", "/wp-json/custom-api/v1/subscriptions", Reply::json (200, parsedJson (R"({"message":"m","subscriptions":[]})")), "ordersLoaded", "subscriptionsLoaded" },
        { "subscriptions message only", "/wp-json/custom-api/v1/subscriptions", Reply::json (200, parsedJson (R"({"message":"gone"})")), "ordersLoaded", "subscriptionsFailed gone" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ListFixture f;
        f.server.script (c.path, c.reply);
        f.refreshBoth();
        EXPECT_EQ (f.last ("orders"), c.ordersEvent);
        EXPECT_EQ (f.last ("subscriptions"), c.subscriptionsEvent);
    }
}

TEST (ListControllers, AFailedRefreshKeepsTheEarlierListsWithinASession)
{
    ListFixture f;
    f.refreshBoth();
    // Proves that there is something to keep; the same count is expected again after the failure.
    ASSERT_EQ (f.ordersModel.getOrders().size(), 3);

    // One failure carries a JSON message and the other a plain text body, so both kinds are shown
    // to leave the models alone.
    f.server.script ("/wp-json/custom-api/v1/orders", Reply::json (500, parsedJson (R"({"message":"boom"})")));
    f.server.script ("/wp-json/custom-api/v1/subscriptions", Reply::text (502, "bad gateway"));
    f.refreshBoth();

    EXPECT_EQ (f.last ("orders"), "ordersFailed boom");
    EXPECT_EQ (f.ordersModel.getOrders().size(), 3);
    EXPECT_EQ (f.subscriptionsModel.getSubscriptions().size(), 1);
}

TEST (ListControllers, AfterLogoutAFailedLoadShowsNoOwnershipOfThePreviousAccount)
{
    ListFixture f;
    auto bob = kestro::test::makeSampleAccount();
    bob.username = "bob";
    bob.password = "bob";
    // The copy brings the sample account's orders with it, so they are emptied to leave bob
    // without any.
    bob.orders = juce::Array<juce::var>();
    f.server.addAccount (bob);

    TokenPair tokens;
    AuthSessionController session (tokens);
    UserModel user;
    LoginController login (*f.api, session, user);
    ProductsModel products;
    products.setFromJson (kestro::test::makeSampleAccount().products);

    const auto signIn = [&] (const juce::String& name)
    {
        // The name doubles as the password. The wait ends at a non-empty email, so logout() must
        // have emptied it before a second sign-in, or the wait would end at once.
        login.attemptLogin (name, name);
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return user.email.isNotEmpty(); },
                                              10000));
    };

    signIn ("demo");
    f.refreshBoth();
    products.applyEntitlements (f.ordersModel, f.subscriptionsModel);
    // Without ownership under the first account, the final loop would pass without testing
    // anything.
    ASSERT_TRUE (products.findById (101)->owned);

    login.logout();
    signIn ("bob");
    f.server.script ("/wp-json/custom-api/v1/orders", Reply::json (500, parsedJson (R"({"message":"boom"})")));
    f.server.script ("/wp-json/custom-api/v1/subscriptions", Reply::json (500, parsedJson (R"({"message":"boom"})")));
    f.refreshBoth();
    // The flags on the products still date from the first account, so they have to be worked out
    // again from the models.
    products.applyEntitlements (f.ordersModel, f.subscriptionsModel);

    for (auto& p : products.products)
    {
        SCOPED_TRACE (p->title);
        EXPECT_FALSE (p->owned);
    }
}

TEST (ListControllers, AGoneControllerIgnoresItsAnswer)
{
    ListFixture f;
    auto gate = f.server.hold ("/wp-json/custom-api/v1/orders");
    f.orders->refreshOrders();
    // The request must have reached the server before the controller goes, or there would be no
    // late answer to ignore.
    ASSERT_TRUE (gate->waitUntilHeld (1));

    f.orders.reset();
    gate->release();
    ASSERT_TRUE (f.server.waitForRequests ("/wp-json/custom-api/v1/orders", 1));
    // An event that must not come cannot be waited for, so this pumps for a fixed time to give the
    // released answer a chance to arrive.
    kestro::test::pumpFor (300);
    EXPECT_TRUE (f.recorder.events.empty());
}
