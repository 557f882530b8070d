#include "AccountOwnership.h"

#include "Pump.h"
#include "account/OrdersController.h"
#include "account/OrdersModel.h"
#include "account/SubscriptionsController.h"
#include "account/SubscriptionsModel.h"

namespace kestro::test
{
juce::Result applyAccountOwnership (licensing::ApiClient& api, licensing::ProductsModel& products, int timeoutMs)
{
    struct Waiter : licensing::OrdersController::Listener, licensing::SubscriptionsController::Listener
    {
        void ordersLoaded (licensing::OrdersController&) override { ++done; }
        void ordersFailed (licensing::OrdersController&, const juce::String& m) override { error = m, ++done; }
        void subscriptionsLoaded (licensing::SubscriptionsController&) override { ++done; }
        void subscriptionsFailed (licensing::SubscriptionsController&, const juce::String& m) override { error = m, ++done; }

        int done = 0;
        juce::String error;
    } waiter;

    licensing::OrdersModel orders;
    licensing::SubscriptionsModel subscriptions;
    licensing::OrdersController ordersController (api, orders);
    licensing::SubscriptionsController subscriptionsController (api, subscriptions);
    ordersController.addListener (&waiter);
    subscriptionsController.addListener (&waiter);
    ordersController.refreshOrders();
    subscriptionsController.refreshSubscriptions();

    if (! pumpUntil ([&]
                     { return waiter.done == 2; },
                     timeoutMs))
        return juce::Result::fail ("orders and subscriptions did not arrive");

    if (waiter.error.isNotEmpty())
        return juce::Result::fail (waiter.error);

    products.applyEntitlements (orders, subscriptions);
    return juce::Result::ok();
}
} // namespace kestro::test
