#pragma once

#include "ProductModel.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace kestro::licensing
{

/** The account's catalog: the products of the products response, in response order. */
class ProductsModel
{
public:
    ProductsModel() = default;

    /** Reads a products response (a JSON array of product objects); true when any product was read. */
    bool setFromJson (const juce::var& json);

    /** The catalog as written to the state file. */
    juce::var toVar() const;

    /** Replaces each product's install folder with its entry of the locations (by product id),
        a product without one getting none: one pass, however long the catalog. */
    void updateInstalledLocations (const std::unordered_map<int, juce::String>& locations);

    std::shared_ptr<ProductModel> findById (int id) const;
    std::shared_ptr<ProductModel> findByTitle (const juce::String& title) const;
    std::shared_ptr<ProductModel> findInstrumentByPluginName (const juce::String& name) const;
    void applyEntitlements (const class OrdersModel& orders, const class SubscriptionsModel& subscriptions); // Entitlements.cpp

    std::vector<std::shared_ptr<ProductModel>> products;
};

} // namespace kestro::licensing
