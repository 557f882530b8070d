#pragma once

#include "OrdersController.h"
#include "OrdersModel.h"
#include "SubscriptionsController.h"
#include "SubscriptionsModel.h"

namespace kestro::licensing
{
class ProductsModel;

/** The account's orders and subscriptions, loaded together: both are requested at once, each
    failure is told on its own, and one notice follows once both have answered. Ownership of the
    catalog's products is derived from whatever they hold. Message thread only. */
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

        /** Both lists have answered, whether they loaded or not. */
        virtual void accountListsFinished() {}
    };

    explicit AccountLists (ApiClient& api);
    ~AccountLists() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void refresh();
    bool isLoading() const noexcept { return pending > 0; }

    /** Marks what the lists held grant as owned; a list that failed to load grants nothing. */
    void applyTo (ProductsModel& products) const;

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

    OrdersModel orders;
    SubscriptionsModel subscriptions;
    OrdersController ordersController;
    SubscriptionsController subscriptionsController;
    juce::ListenerList<Listener> listeners;
    int pending = 0;

    JUCE_DECLARE_NON_COPYABLE (AccountLists)
};
} // namespace kestro::licensing
