/*
 * Compares the four lists a fake account server sends with the account it was given. One helper
 * signs in and fetches them over HTTP, the other writes the account's own values as text in the
 * same form, so that both sides compare as strings. Each case changes the caller's account after
 * adding it, expects the old answers, then adds it again and expects the new ones.
 */
#include "support/FakeAccountServer.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>

using kestro::test::FakeAccountServer;

namespace
{
/** The account's lists as the account server answers them, each as its JSON text. */
struct Lists
{
    std::string user, products, orders, subscriptions;

    bool operator== (const Lists& other) const
    {
        return user == other.user && products == other.products && orders == other.orders && subscriptions == other.subscriptions;
    }
};

Lists served (FakeAccountServer& server)
{
    httplib::Client client ("127.0.0.1", server.port());
    const httplib::Headers signedIn { { "X-Auth-Token", server.issueTokens ("demo")["token"].toString().toStdString() } };
    // Parses the body and writes it again on one line, so spacing does not matter but the order of
    // keys does. A request without an answer fails the test and gives an empty string.
    const auto text = [&] (const char* path)
    {
        const auto answer = client.Get (path, signedIn);
        EXPECT_TRUE (answer && answer->status == 200) << path;
        return answer ? juce::JSON::toString (juce::JSON::parse (juce::String (answer->body)), true).toStdString() : std::string();
    };

    return { text ("/wp-json/auth/v1/account"), text ("/wp-json/custom-api/v1/products"), text ("/wp-json/custom-api/v1/orders"), text ("/wp-json/custom-api/v1/subscriptions") };
}

Lists of (const FakeAccountServer::Account& account)
{
    const auto text = [] (const juce::var& v)
    { return juce::JSON::toString (v, true).toStdString(); };
    return { text (account.user), text (account.products), text (account.orders), text (account.subscriptions) };
}
} // namespace

// The server keeps the answers of its lists: what it serves is the account as last added, never
// a var the caller changed afterwards, and adding the account again serves the change at once.
TEST (AccountServerLists, ServeTheAccountAsLastAdded)
{
    struct Case
    {
        const char* name;
        // Copying a juce::var shares its array or object, so these changes made in place would
        // also reach a server that kept mere copies.
        std::function<void (FakeAccountServer::Account&)> change;
    };

    const Case cases[] = {
        { "a product added", [] (FakeAccountServer::Account& a)
          { a.products.append (kestro::test::makeProduct (900, "Zulu", { "Instruments" })); } },
        { "a product's title", [] (FakeAccountServer::Account& a)
          { a.products[0].getDynamicObject()->setProperty ("title", "Renamed"); } },
        { "an order removed", [] (FakeAccountServer::Account& a)
          { a.orders.getArray()->remove (0); } },
        { "the user's email", [] (FakeAccountServer::Account& a)
          { a.user.getDynamicObject()->setProperty ("user_email", "changed@kestro.example"); } },
        { "the subscriptions", [] (FakeAccountServer::Account& a)
          { a.subscriptions["subscriptions"].getArray()->clear(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeAccountServer server;
        auto account = kestro::test::makeSampleAccount();
        server.addAccount (account);
        // Kept as text, because the account's own values are about to change and could no longer
        // tell what was added.
        const auto added = of (account);
        ASSERT_EQ (served (server), added);

        c.change (account);
        // Makes sure the change shows in the text; otherwise the comparison after it would pass
        // without proving anything.
        ASSERT_FALSE (of (account) == added);
        EXPECT_EQ (served (server), added) << "changed without being added again";

        server.addAccount (account);
        EXPECT_EQ (served (server), of (account)) << "added again";
    }
}
