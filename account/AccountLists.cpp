#include "AccountLists.h"
#include "ProductsModel.h"

namespace kestro::licensing
{
AccountLists::AccountLists (ApiClient& api) : ordersController (api, orders), subscriptionsController (api, subscriptions)
{
    ordersController.addListener (this);
    subscriptionsController.addListener (this);
}

AccountLists::~AccountLists()
{
    subscriptionsController.removeListener (this);
    ordersController.removeListener (this);
}

void AccountLists::refresh()
{
    pending = 2;
    ordersController.refreshOrders();
    subscriptionsController.refreshSubscriptions();
}

void AccountLists::applyTo (ProductsModel& products) const { products.applyEntitlements (orders, subscriptions); }

void AccountLists::clear()
{
    ordersController.clear();
    subscriptionsController.clear();
}

void AccountLists::listFailed (List list, const juce::String& message)
{
    listeners.call ([&] (Listener& l)
                    { l.accountListFailed (list, message); });
    listFinished();
}

void AccountLists::listFinished()
{
    if (--pending >= 1)
        return;

    pending = 0;
    listeners.call ([] (Listener& l)
                    { l.accountListsFinished(); });
}
} // namespace kestro::licensing
