/*
 * Reads the orders document into a list and derives from it the products and keys the account is
 * entitled to. setFromJson replaces document, list and grants together, so the three describe the
 * same answer.
 */
#include "OrdersModel.h"

#include "ApiIds.h"

namespace kestro::licensing
{
OrderModel OrderModel::fromVar (const juce::var& json)
{
    OrderModel order;
    order.orderId = (int) json[ApiIds::orderId];
    order.status = json[ApiIds::status].toString();
    order.total = json[ApiIds::total].toString();
    order.currency = json[ApiIds::currency].toString();
    order.dateCreated = json[ApiIds::dateCreated].toString();
    order.product = std::make_shared<ProductModel>();
    order.product->fromVar (json[ApiIds::product]);
    return order;
}

void OrdersModel::setFromJson (const juce::var& json)
{
    document = json;
    orders.clear();

    if (auto* list = json.getArray())
    {
        orders.ensureStorageAllocated (list->size());

        for (auto& element : *list)
            orders.add (OrderModel::fromVar (element));
    }

    Grants granted;

    // Walks backwards so that later entries grant first: entitling orders A, B, C give grants C,
    // B, A. An order without keys or without a positive product id grants nothing, whatever its
    // status.
    for (int i = orders.size(); --i >= 0;)
    {
        const auto& order = orders.getReference (i);

        if (statusEntitles (order.status) && order.product != nullptr && ! order.product->apiKeys.isEmpty() && order.product->id > 0)
            granted.push_back ({ order.product->id, order.product->apiKeys });
    }

    // A new list replaces the old one and leaves it unaltered, so a reader still holding the
    // earlier pointer keeps a consistent list.
    grants = granted.empty() ? nullptr : std::make_shared<const Grants> (std::move (granted));
}

bool OrdersModel::statusEntitles (const juce::String& status)
{
    // exact texts only: "Completed" or "cancelled" grant nothing
    return status == AccountStatus::registered || status == AccountStatus::transferredIn
           || status == AccountStatus::trial || status == AccountStatus::completed
           || status == AccountStatus::nfr || status == AccountStatus::reward;
}
} // namespace kestro::licensing
