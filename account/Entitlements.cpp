// The entitlement pass: ownership of each catalog product follows from the orders and the
// subscriptions, starting from no ownership each time.
#include "OrdersModel.h"
#include "ProductsModel.h"
#include "SubscriptionsModel.h"

#include <unordered_map>

namespace kestro::licensing
{
void ProductsModel::applyEntitlements (const OrdersModel& orders, const SubscriptionsModel& subscriptions)
{
    for (auto& product : products)
    {
        product->owned = false;
        product->apiKeys.clear();
    }

    // Each id's first product (the one findById finds) in one map: a search per order would be
    // quadratic in a large catalog. Made at the first entitlement only: a new catalog meets no
    // account lists yet, and the map is most of the pass over a large one.
    std::unordered_map<int, ProductModel*> byId;

    const auto entitle = [this, &byId] (int productId, const juce::StringArray& apiKeys)
    {
        if (byId.empty())
        {
            byId.reserve (products.size());

            for (auto& product : products)
                byId.emplace (product->id, product.get());
        }

        if (const auto found = byId.find (productId); found != byId.end())
            found->second->mergeApiKeys (apiKeys);
    };

    orders.forEachEntitlement (entitle);
    subscriptions.forEachEntitlement (entitle);

    for (auto& product : products)
        product->owned = ! product->apiKeys.isEmpty();
}
} // namespace kestro::licensing
