/*
 * Turns the subscriptions document into typed records and derives the grants from them.
 * setFromJson drives the whole path: it keeps the document, builds each subscription with its
 * billing contact and products, then lets entitles decide whose products are granted. List and
 * grants are rebuilt in the same call, so both reflect the same document.
 */
#include "SubscriptionsModel.h"

#include "ApiIds.h"
#include "OrdersModel.h"

namespace kestro::licensing
{
BillingModel BillingModel::fromVar (const juce::var& json)
{
    // Indexing a var that is no object gives a void value with empty text, so a missing billing
    // object yields an empty record.
    BillingModel billing;
    billing.firstName = json[ApiIds::firstName].toString();
    billing.lastName = json[ApiIds::lastName].toString();
    billing.email = json[ApiIds::email].toString();
    billing.phone = json[ApiIds::phone].toString();
    return billing;
}

SubscriptionModel SubscriptionModel::fromVar (const juce::var& json)
{
    SubscriptionModel s;
    s.id = (int) json[ApiIds::id];
    s.status = json[ApiIds::status].toString();
    s.startDate = json[ApiIds::startDate].toString();
    s.endDate = json[ApiIds::endDate].toString();
    s.nextPayment = json[ApiIds::nextPayment].toString();
    s.lastPayment = json[ApiIds::lastPayment].toString();
    s.trialEnd = json[ApiIds::trialEnd].toString();
    s.cancelledDate = json[ApiIds::cancelledDate].toString();
    s.total = json[ApiIds::total].toString();
    s.currency = json[ApiIds::currency].toString();
    s.paymentMethod = json[ApiIds::paymentMethod].toString();
    s.paymentMethodTitle = json[ApiIds::paymentMethodTitle].toString();
    s.billing = BillingModel::fromVar (json[ApiIds::billing]);
    s.isRentToOwn = (bool) json[ApiIds::isRto];

    const auto rto = json[ApiIds::rto];
    s.rentToOwnStatus = rto.isObject() ? rto[ApiIds::status].toString() : juce::String();

    if (auto* list = json[ApiIds::products].getArray())
    {
        for (auto& element : *list)
        {
            auto product = std::make_shared<ProductModel>();
            product->fromVar (element);
            s.products.add (product);
        }
    }

    return s;
}

// For rent-to-own, the plan's own status is looked at first: a complete plan entitles even when
// the subscription is on hold, and a paused one refuses even when it is active. Other
// subscriptions go by their status alone.
bool SubscriptionModel::entitles() const
{
    const auto activeStatus = status == AccountStatus::active || status == AccountStatus::pendingCancel;

    if (! isRentToOwn)
        return activeStatus;

    if (rentToOwnStatus == AccountStatus::complete)
        return true;

    if (rentToOwnStatus == AccountStatus::paused)
        return false;

    if (status == AccountStatus::onHold)
        return false;

    return activeStatus;
}

void SubscriptionsModel::setFromJson (const juce::var& json)
{
    document = json;
    subscriptions.clear();

    if (auto* list = json[ApiIds::subscriptions].getArray())
    {
        subscriptions.ensureStorageAllocated (list->size());

        for (auto& element : *list)
            subscriptions.add (SubscriptionModel::fromVar (element));
    }

    Grants granted;

    // Walks from the end so that later entries come first. A product in two entitling
    // subscriptions is listed twice, each time with that subscription's keys.
    for (int i = subscriptions.size(); --i >= 0;)
    {
        const auto& subscription = subscriptions.getReference (i);

        if (subscription.entitles())
            for (auto& product : subscription.products)
                if (product != nullptr && product->id > 0)
                    granted.push_back ({ product->id, product->apiKeys });
    }

    // A new list is made instead of changing the old one, so a caller still holding an earlier
    // pointer keeps an unchanged list.
    grants = granted.empty() ? nullptr : std::make_shared<const Grants> (std::move (granted));
}
} // namespace kestro::licensing
