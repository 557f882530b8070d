#pragma once

#include "ProductModel.h"

#include <functional>
#include <memory>

namespace kestro::licensing
{
/** Told, for each entitlement, the product id and the keys it grants. */
using EntitlementVisitor = std::function<void (int productId, const juce::StringArray& apiKeys)>;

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

    /** Calls entitle with the product id and keys of every entitling order, the latest first. */
    void forEachEntitlement (const EntitlementVisitor& entitle) const;

    /** True for the order statuses that grant ownership. */
    static bool statusEntitles (const juce::String& status);

    void clear();

    const juce::var& getDocument() const noexcept { return document; }
    const juce::Array<OrderModel>& getOrders() const noexcept { return orders; }

private:
    juce::var document;
    juce::Array<OrderModel> orders;
};
} // namespace kestro::licensing
