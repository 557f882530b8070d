// One customer's way through the account code against the account server: sign in, load the
// lists, derive ownership, save at shut-down; afterwards no file and no log line holds a token.
#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "account/LoginController.h"
#include "account/OrdersController.h"
#include "account/ProductsModel.h"
#include "account/SubscriptionsController.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using namespace kestro::licensing;

namespace
{
// Keeps what is logged while it is the current logger, so that the lines can be searched after the
// account objects are gone.
struct CapturingLogger : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& m) override { lines.add (m); }
};

// Listens to all three controllers at once. A failure is reported with its message when it
// arrives, rather than only as a wait that ran out.
struct Flow : LoginController::Listener,
              OrdersController::Listener,
              SubscriptionsController::Listener
{
    bool userReady = false;
    // One count for orders and subscriptions, so they may arrive in either order; 2 means both are
    // there.
    int listsDone = 0;

    void userLoaded (LoginController&, const UserModel&) override { userReady = true; }
    void loginFailed (LoginController&, const juce::String& m) override { ADD_FAILURE() << m; }
    void ordersLoaded (OrdersController&) override { ++listsDone; }
    void ordersFailed (OrdersController&, const juce::String& m) override { ADD_FAILURE() << m; }
    void subscriptionsLoaded (SubscriptionsController&) override { ++listsDone; }
    void subscriptionsFailed (SubscriptionsController&, const juce::String& m) override { ADD_FAILURE() << m; }
};
} // namespace

TEST (AccountSignInFlow, SignInListsOwnershipAndNoTokenInAnyFileOrLog)
{
    // Text that the server's tokens are made to carry. Searching for it finds any of them without
    // knowing the tokens themselves.
    const juce::String mark ("-PlainTokenMark");
    kestro::test::Sandbox sandbox;
    kestro::test::FakeAccountServer server;
    server.setTokenSuffix (mark);
    server.addAccount (kestro::test::makeSampleAccount());

    CapturingLogger logger;
    // Set before the client exists and unset after this block, so that lines logged while the
    // objects are made or destroyed are searched too.
    juce::Logger::setCurrentLogger (&logger);

    {
        ApiClient::Options o;
        o.siteBaseUrl = server.baseUrl();
        ApiClient api (o);
        // Each object here is handed to later ones: the tokens to the session, the models to their
        // controllers. Declared in this order, they are destroyed after whatever was built on
        // them.
        TokenPair tokens;
        AuthSessionController session (tokens);
        UserModel user;
        LoginController login (api, session, user);
        ProductsModel products;
        OrdersModel ordersModel;
        SubscriptionsModel subscriptionsModel;
        OrdersController orders (api, ordersModel);
        SubscriptionsController subscriptions (api, subscriptionsModel);

        Flow flow;
        login.addListener (&flow);
        orders.addListener (&flow);
        subscriptions.addListener (&flow);

        login.attemptLogin ("demo", "demo");
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return flow.userReady; },
                                              10000));
        EXPECT_EQ (user.firstName, "Demo");

        // Takes the result of setFromJson, so an answer that cannot be read as a product list
        // leaves it false and the wait below fails.
        bool productsLoaded = false;
        api.getProducts ([&] (const juce::var& r)
                         { productsLoaded = products.setFromJson (r); });
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return productsLoaded; },
                                              10000));

        // Both are started before waiting, so neither list may depend on the other having arrived.
        orders.refreshOrders();
        subscriptions.refreshSubscriptions();
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return flow.listsDone == 2; },
                                              10000));
        // Needs the catalog and both lists, which is why the waits above come first.
        products.applyEntitlements (ordersModel, subscriptionsModel);

        juce::StringArray owned;
        for (auto& p : products.products)
            if (p->owned)
                owned.add (juce::String (p->id));

        // completed orders for 101 and 103, the rent-to-own subscription for 105; 104's order was cancelled
        EXPECT_EQ (owned, juce::StringArray ({ "101", "103", "105" }));

        // the shut-down save
        auto lock = session.lockSession (10000);
        EXPECT_TRUE (session.saveSession());

        // The listener was declared after the controllers and so is destroyed before them; it has
        // to be removed while it still exists.
        login.removeListener (&flow);
        orders.removeListener (&flow);
        subscriptions.removeListener (&flow);
    }

    // JUCE does not own the current logger, so it is unset before the local one goes out of scope.
    juce::Logger::setCurrentLogger (nullptr);

    EXPECT_TRUE (AuthSessionController::getSessionFile().existsAsFile());

    const auto written = sandbox.root().findChildFiles (juce::File::findFiles, true, "*"); // hidden files included
    // Shows that the search covers the place where the session is stored. If that file lay outside
    // the sandbox, the loop below could pass without having read it.
    EXPECT_TRUE (written.contains (AuthSessionController::getSessionFile()));

    for (auto& file : written)
    {
        SCOPED_TRACE (file.getFullPathName());
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // Built with an explicit size, so a zero byte in the file does not end the search early.
        const std::string content (static_cast<const char*> (bytes.getData()), bytes.getSize());
        EXPECT_EQ (content.find (mark.toStdString()), std::string::npos);
    }

    for (auto& line : logger.lines)
        EXPECT_FALSE (line.contains (mark)) << line;
}
