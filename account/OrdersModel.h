#pragma once

#include "ProductModel.h"

#include <memory>

namespace kestro::licensing
{
class ProductsModel;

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

    /** Adds the keys of every entitling order to the catalog product with the same id. */
    void applyEntitlements (ProductsModel& products) const;

    /** True for the order statuses that grant ownership. */
    static bool statusEntitles (const juce::String& status);

    void clear();

    const juce::var& getDocument() const noexcept { return document; }
    const juce::Array<OrderModel>& getOrders() const noexcept { return orders; }

private:
    juce::var document;
    juce::Array<OrderModel> orders;
};

/** Merges the keys into the first catalog product with that id, when there is one. */
void mergeEntitlementInto (ProductsModel& products, int productId, const juce::StringArray& apiKeys);
} // namespace kestro::licensing
