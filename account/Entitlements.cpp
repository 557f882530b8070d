/*
 * Merges the keys granted by orders and subscriptions into one map by product id, then moves them
 * into the catalog and derives ownership from them. The map is empty until merge runs, so applyTo
 * before it would leave every product unowned.
 */
#include "Entitlements.h"

#include "ProductsModel.h"
#include "SubscriptionsModel.h"

namespace kestro::licensing
{
Entitlements::Entitlements (const OrdersModel& orders, const SubscriptionsModel& subscriptions)
    : fromOrders (orders.getGrants()),
      fromSubscriptions (subscriptions.getGrants())
{
}

void Entitlements::merge()
{
    for (const auto& grants : { fromOrders, fromSubscriptions })
    {
        if (grants == nullptr)
            continue;

        byId.reserve (byId.size() + grants->size());

        for (const auto& grant : *grants)
        {
            auto& keys = byId[grant.productId].apiKeys;

            // Orders giving A, B and subscriptions giving B, C for one id leave A, B, C.
            for (const auto& key : grant.apiKeys)
                keys.addIfNotAlreadyThere (key);
        }
    }
}

void Entitlements::applyTo (ProductsModel& products)
{
    for (auto& product : products.products)
    {
        const auto found = byId.find (product->id);

        if (found != byId.end() && ! found->second.taken)
        {
            // The entry now holds the product's old keys, so the flag must keep a later product
            // with the same id from receiving them.
            std::swap (product->apiKeys, found->second.apiKeys);
            found->second.taken = true;
        }
        else
        {
            product->apiKeys.clear();
        }

        // An id granted without keys has an entry but stays unowned.
        product->owned = ! product->apiKeys.isEmpty();
    }
}

// The entitlement pass: ownership of each catalog product follows from the orders and the
// subscriptions, starting from no ownership each time.
void ProductsModel::applyEntitlements (const OrdersModel& orders, const SubscriptionsModel& subscriptions)
{
    Entitlements entitlements (orders, subscriptions);
    entitlements.merge();
    entitlements.applyTo (*this);
}
} // namespace kestro::licensing
