#pragma once

#include "ProductModel.h"

#include <memory>
#include <vector>

namespace kestro::licensing
{
/** One entitlement: a product id and the keys it grants. */
struct Grant
{
    int productId = 0;
    juce::StringArray apiKeys;
};

/** A list's entitlements in the order it grants them; never changed once made, so any thread
    may read them. */
using Grants = std::vector<Grant>;

/** One order of the account. */
struct OrderModel
{
    int orderId = 0;
    juce::String status;
    juce::String total;
    juce::String currency;
    juce::String dateCreated;
    std::shared_ptr<ProductModel> product; // always present, possibly empty

    static OrderModel fromVar (const juce::var& json);
};

/** The account's orders as last received. */
class OrdersModel
{
public:
    /** Keeps the document and rebuilds the list from it (an array of orders; anything else: none). */
    void setFromJson (const juce::var& document);

    /** The product id and keys of every entitling order, the latest first, made with the list
        (null when none). */
    std::shared_ptr<const Grants> getGrants() const noexcept { return grants; }

    /** True for the order statuses that grant ownership. */
    static bool statusEntitles (const juce::String& status);

    const juce::var& getDocument() const noexcept { return document; }
    const juce::Array<OrderModel>& getOrders() const noexcept { return orders; }

private:
    juce::var document;
    juce::Array<OrderModel> orders;
    std::shared_ptr<const Grants> grants;
};
} // namespace kestro::licensing
