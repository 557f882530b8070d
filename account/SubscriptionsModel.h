#pragma once

#include "OrdersModel.h"
#include "ProductModel.h"

#include <memory>

namespace kestro::licensing
{

/** The billing contact of a subscription. */
struct BillingModel
{
    juce::String firstName;
    juce::String lastName;
    juce::String email;
    juce::String phone;

    static BillingModel fromVar (const juce::var& json);
};

/** One subscription of the account. Dates and money are the server's texts. */
struct SubscriptionModel
{
    int id = 0;
    juce::String status;
    juce::String startDate;
    juce::String endDate;
    juce::String nextPayment;
    juce::String lastPayment;
    juce::String trialEnd;
    juce::String cancelledDate;
    juce::String total;
    juce::String currency;
    juce::String paymentMethod;
    juce::String paymentMethodTitle;
    BillingModel billing;
    bool isRentToOwn = false;
    juce::String rentToOwnStatus;
    juce::Array<std::shared_ptr<ProductModel>> products;

    static SubscriptionModel fromVar (const juce::var& json);

    /** Whether this subscription grants its products. */
    bool entitles() const;
};

/** The account's subscriptions as last received. */
class SubscriptionsModel
{
public:
    /** Keeps the document and rebuilds the list from its "subscriptions" array. */
    void setFromJson (const juce::var& document);

    /** The id and keys of each product of every entitling subscription, the latest subscription
        first, made with the list (null when none). */
    std::shared_ptr<const Grants> getGrants() const noexcept { return grants; }

    const juce::var& getDocument() const noexcept { return document; }
    const juce::Array<SubscriptionModel>& getSubscriptions() const noexcept { return subscriptions; }

private:
    juce::var document;
    juce::Array<SubscriptionModel> subscriptions;
    std::shared_ptr<const Grants> grants;
};
} // namespace kestro::licensing
