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
    // Each id's first product (the one findById finds) in one map: a search per order would be
    // quadratic in a large catalog.
    std::unordered_map<int, ProductModel*> byId;
    byId.reserve (products.size());

    for (auto& product : products)
    {
        product->owned = false;
        product->apiKeys.clear();
        byId.emplace (product->id, product.get());
    }

    const auto entitle = [&byId] (int productId, const juce::StringArray& apiKeys)
    {
        if (const auto found = byId.find (productId); found != byId.end())
            found->second->mergeApiKeys (apiKeys);
    };

    orders.forEachEntitlement (entitle);
    subscriptions.forEachEntitlement (entitle);

    for (auto& product : products)
        product->owned = ! product->apiKeys.isEmpty();
}
} // namespace kestro::licensing
