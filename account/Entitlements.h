#pragma once

#include "OrdersModel.h"

#include <memory>
#include <unordered_map>

namespace kestro::licensing
{
class ProductsModel;
class SubscriptionsModel;

/** What the account's lists grant, merged per product id: the keys in the order the lists give
    them (the orders, the latest first, then the subscriptions). Taken from the lists at no cost,
    merged on any one thread, then applied to a catalog on the message thread with one look-up
    per product, so that a large account's merging can be done off it. */
class Entitlements
{
public:
    Entitlements (const OrdersModel& orders, const SubscriptionsModel& subscriptions);

    /** Once, before applyTo. */
    void merge();

    /** Marks each product of the catalog owned when its id was granted keys, from no ownership;
        an id's first product takes its keys over (and leaves the keys it held here). Once. */
    void applyTo (ProductsModel& products);

private:
    struct Merged
    {
        juce::StringArray apiKeys;
        bool taken = false;
    };

    std::shared_ptr<const Grants> fromOrders, fromSubscriptions;
    std::unordered_map<int, Merged> byId;

    JUCE_DECLARE_NON_COPYABLE (Entitlements)
};
} // namespace kestro::licensing
