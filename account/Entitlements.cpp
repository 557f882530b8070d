// The entitlement pass: ownership of each catalog product follows from the orders and the
// subscriptions, starting from no ownership each time.
#include "OrdersModel.h"
#include "ProductsModel.h"
#include "SubscriptionsModel.h"

namespace kestro::licensing
{
void ProductsModel::applyEntitlements (const OrdersModel& orders, const SubscriptionsModel& subscriptions)
{
    for (auto& product : products)
    {
        product->owned = false;
        product->apiKeys.clear();
    }

    orders.applyEntitlements (*this);
    subscriptions.applyEntitlements (*this);

    for (auto& product : products)
        product->owned = ! product->apiKeys.isEmpty();
}
} // namespace kestro::licensing
