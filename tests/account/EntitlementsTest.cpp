/*
 * Builds order, subscription and product JSON by hand, loads it into the models with setFromJson,
 * and checks which catalog products applyEntitlements marks as owned and which keys they end up
 * with. Each table row starts from a fresh catalog, so no ownership carries over from the row
 * before. The order test passes an empty subscriptions model and the subscription test an empty
 * orders model, so a grant can come from one side only. The last test reads the sample account's
 * documents and then feeds both models a wrong shape.
 */
#include "account/OrdersModel.h"
#include "account/ProductsModel.h"
#include "account/SubscriptionsModel.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>

using namespace kestro::licensing;
using kestro::test::makeProduct;

namespace
{
// Orders built here share order_id 1, so two in one list differ only in status, product and keys.
// The key merge below shows that both still count.
juce::var order (const juce::String& status, int productId, const juce::StringArray& keys)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("order_id", 1);
    o->setProperty ("status", status);
    o->setProperty ("product", makeProduct (productId, "P" + juce::String (productId), { "Instruments" }, keys));
    return juce::var (o);
}

// A void rtoStatus leaves the "rto" object out altogether, while an empty string writes the object
// with an empty status. The cases need both forms, since they lead to different results.
juce::var subscription (const juce::String& status, bool rto, const juce::var& rtoStatus, int productId)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", 7);
    o->setProperty ("status", status);
    o->setProperty ("is_rto", rto);

    if (! rtoStatus.isVoid())
    {
        auto* r = new juce::DynamicObject();
        r->setProperty ("status", rtoStatus);
        o->setProperty ("rto", juce::var (r));
    }

    o->setProperty ("products", juce::Array<juce::var> { makeProduct (productId, "S", { "Instruments" }, { "SUB-KEY" }) });
    return juce::var (o);
}

// Id 101 stands at index 0 and again at index 2, which lets a test see which of two equal ids is
// granted. Id 102 at index 1 is given no keys, so a key found there later must come from an
// entitlement.
ProductsModel catalog()
{
    ProductsModel products;
    products.setFromJson (juce::Array<juce::var> { makeProduct (101, "A", { "Instruments" }, { "stale" }),
                                                   makeProduct (102, "B", { "Instruments" }),
                                                   makeProduct (101, "A again", { "Instruments" }) });
    return products;
}

std::vector<bool> ownership (const ProductsModel& products)
{
    std::vector<bool> owned;

    for (auto& p : products.products)
        owned.push_back (p->owned);

    return owned;
}
} // namespace

TEST (Entitlements, OrdersGrantOnlyWithAnEntitlingStatusAndKeys)
{
    struct Case
    {
        const char* name;
        juce::Array<juce::var> orders;
        std::vector<bool> owned;
    };

    // The flags follow the catalog's order 101, 102, 101. The third stays false in every row, even
    // where an order for 101 makes the first one true.
    const Case cases[] = {
        { "none", {}, { false, false, false } },
        { "completed beside cancelled", { order ("cancelled", 101, { "K1" }), order ("completed", 101, { "K2" }) }, { true, false, false } },
        { "status case differs", { order ("Completed", 101, { "K" }) }, { false, false, false } },
        { "empty keys", { order ("completed", 101, {}) }, { false, false, false } },
        { "id not in the catalog", { order ("completed", 999, { "K" }) }, { false, false, false } },
        { "each entitling status", { order ("registered", 101, { "a" }), order ("transferred-in", 102, { "b" }), order ("trial", 101, { "c" }), order ("nfr", 102, { "d" }), order ("reward", 101, { "e" }) }, { true, true, false } },
        { "pending grants nothing", { order ("pending", 102, { "K" }), order ("expired", 102, { "K" }), order ("", 102, { "K" }) }, { false, false, false } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto products = catalog();
        OrdersModel orders;
        orders.setFromJson (c.orders);

        products.applyEntitlements (orders, SubscriptionsModel());
        EXPECT_EQ (ownership (products), c.owned); // only the first product with an id is matched
    }

    // keys merge without duplicates, the stale markers of the catalog are gone
    auto products = catalog();
    OrdersModel orders;
    // Worked from the back: the second order gives b and c, then the first adds only a, because b
    // is already in the list.
    orders.setFromJson (juce::Array<juce::var> { order ("completed", 101, { "a", "b" }), order ("completed", 101, { "b", "c" }) });
    products.applyEntitlements (orders, SubscriptionsModel());
    EXPECT_EQ (products.products[0]->apiKeys, juce::StringArray ({ "b", "c", "a" })); // last order first
}

TEST (Entitlements, SubscriptionsFollowTheRentToOwnRules)
{
    struct Case
    {
        const char* name;
        bool rto;
        juce::var rtoStatus;
        const char* status;
        bool entitles;
    };

    // With rto set, "complete" entitles even a cancelled subscription and "paused" blocks even an
    // active one. Another value, or no rto object, leaves it to the subscription's own status,
    // where active and pending-cancel entitle. Without the flag the rto object counts for nothing:
    // "plain active" carries "paused" and is entitled, "plain cancelled" carries "complete" and is
    // not.
    const Case cases[] = {
        { "rto complete, cancelled", true, "complete", "cancelled", true },
        { "rto paused, active", true, "paused", "active", false },
        { "rto empty, on-hold", true, "", "on-hold", false },
        { "rto other, active", true, "active", "active", true },
        { "rto other, pending-cancel", true, "active", "pending-cancel", true },
        { "rto other, expired", true, "active", "expired", false },
        { "rto without rto object, active", true, juce::var(), "active", true },
        { "plain active", false, "paused", "active", true },
        { "plain pending-cancel", false, juce::var(), "pending-cancel", true },
        { "plain on-hold", false, juce::var(), "on-hold", false },
        { "plain cancelled", false, "complete", "cancelled", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* doc = new juce::DynamicObject();
        doc->setProperty ("subscriptions", juce::Array<juce::var> { subscription (c.status, c.rto, c.rtoStatus, 102) });

        SubscriptionsModel subscriptions;
        subscriptions.setFromJson (juce::var (doc));
        // Rows that expect no entitlement would also pass if the subscription had been dropped
        // while reading, so its presence is checked first.
        ASSERT_EQ (subscriptions.getSubscriptions().size(), 1);

        auto products = catalog();
        products.applyEntitlements (OrdersModel(), subscriptions);
        EXPECT_EQ (products.products[1]->owned, c.entitles);
        EXPECT_EQ (products.products[1]->apiKeys, c.entitles ? juce::StringArray ("SUB-KEY") : juce::StringArray());
    }
}

TEST (Entitlements, ModelsReadTheirDocuments)
{
    const auto account = kestro::test::makeSampleAccount();

    OrdersModel orders;
    orders.setFromJson (account.orders);
    ASSERT_EQ (orders.getOrders().size(), 3);
    EXPECT_EQ (orders.getOrders()[0].orderId, 5001);
    EXPECT_EQ (orders.getOrders()[0].total, "99.00");
    EXPECT_EQ (orders.getOrders()[2].product->title, "Bravo & Co");

    SubscriptionsModel subscriptions;
    subscriptions.setFromJson (account.subscriptions);
    ASSERT_EQ (subscriptions.getSubscriptions().size(), 1);
    const auto& s = subscriptions.getSubscriptions().getReference (0);
    EXPECT_TRUE (s.isRentToOwn);
    EXPECT_EQ (s.rentToOwnStatus, "active");
    EXPECT_EQ (s.billing.email, "demo@kestro.example");
    EXPECT_EQ (s.products.size(), 1);

    // shapes that are no list leave the models empty
    orders.setFromJson (juce::JSON::parse (R"({"orders":[1]})"));
    // The model held three orders until now, so an empty list also shows that a wrong shape clears
    // earlier data instead of keeping it.
    EXPECT_TRUE (orders.getOrders().isEmpty());
    subscriptions.setFromJson (juce::JSON::parse ("[1]"));
    EXPECT_TRUE (subscriptions.getSubscriptions().isEmpty());
}
