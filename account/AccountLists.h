#pragma once

#include "Entitlements.h"
#include "OrdersController.h"
#include "OrdersModel.h"
#include "SubscriptionsController.h"
#include "SubscriptionsModel.h"

namespace kestro::licensing
{
class ProductsModel;

/** The account's orders and subscriptions, loaded together: both are requested at once, each
    failure is told on its own, and one notice follows once both have answered and what they
    grant has been merged on a request thread. Ownership of the catalog's products is derived
    from whatever they hold. Message thread only. */
class AccountLists : private OrdersController::Listener,
                     private SubscriptionsController::Listener
{
public:
    enum class List
    {
        orders,
        subscriptions
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** An empty message: the request was cancelled, nothing to tell the user. */
        virtual void accountListFailed (List, const juce::String& message) {}

        /** Both lists have answered, whether they loaded or not; applyTo costs one look-up per
            product from now on while the lists stay as they are. */
        virtual void accountListsFinished() {}
    };

    explicit AccountLists (ApiClient& api);
    ~AccountLists() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void refresh();
    bool isLoading() const noexcept { return pending > 0; }

    /** Marks what the lists held grant as owned; a list that failed to load grants nothing. The
        merge of what they grant is then made anew, off the message thread, for the next catalog. */
    void applyTo (ProductsModel& products);

    /** Forgets both lists, so a later sign-in inherits nothing. */
    void clear();

    static juce::String nameOf (List list) { return list == List::orders ? "orders" : "subscriptions"; }

private:
    void ordersLoaded (OrdersController&) override { listFinished(); }
    void ordersFailed (OrdersController&, const juce::String& message) override { listFailed (List::orders, message); }
    void subscriptionsLoaded (SubscriptionsController&) override { listFinished(); }
    void subscriptionsFailed (SubscriptionsController&, const juce::String& message) override { listFailed (List::subscriptions, message); }

    void listFailed (List list, const juce::String& message);
    void listFinished();
    void forgetMerged();
    /** Merges what the lists hold grant on a request thread, to be applied next. */
    void mergeAhead (bool thenFinish);

    ApiClient& api;
    OrdersModel orders;
    SubscriptionsModel subscriptions;
    OrdersController ordersController;
    SubscriptionsController subscriptionsController;
    juce::ListenerList<Listener> listeners;
    int pending = 0;
    int changes = 0; // raised whenever the lists may change: a merge of earlier ones is dropped
    std::shared_ptr<Entitlements> merged; // what the lists hold grant, until applied or they change

    JUCE_DECLARE_WEAK_REFERENCEABLE (AccountLists)

    JUCE_DECLARE_NON_COPYABLE (AccountLists)
};
} // namespace kestro::licensing
