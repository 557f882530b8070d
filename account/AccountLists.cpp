/*
 * Loads orders and subscriptions side by side and turns them into ownership marks on the products.
 * Each answer, good or bad, passes through listFinished; the last one starts a merge on a request
 * thread, whose result waits in merged until applyTo uses it. The changes counter ties a merge to
 * the state of the lists it was started for.
 */
#include "AccountLists.h"
#include "ProductsModel.h"

#include <utility>

namespace kestro::licensing
{
AccountLists::AccountLists (ApiClient& a) : api (a), ordersController (a, orders), subscriptionsController (a, subscriptions)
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
    forgetMerged();
    // Set before either request goes out, so the first answer takes it from 2 to 1 and only the
    // second reaches 0.
    pending = 2;
    ordersController.refreshOrders();
    subscriptionsController.refreshSubscriptions();
}

void AccountLists::applyTo (ProductsModel& products)
{
    auto entitlements = std::move (merged);

    // No merge is ready, because it is still running or was dropped, so it is made here on the
    // calling thread.
    if (entitlements == nullptr)
    {
        entitlements = std::make_shared<Entitlements> (orders, subscriptions);
        entitlements->merge();
    }

    entitlements->applyTo (products);
    // with the keys the products held before
    api.release (std::move (entitlements));

    // for the next catalog these lists apply to (a refresh's)
    mergeAhead (false);
}

void AccountLists::forgetMerged()
{
    ++changes;
    api.release (std::move (merged));
}

void AccountLists::clear()
{
    forgetMerged();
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
    // a list has changed
    forgetMerged();

    if (--pending >= 1)
        return;

    // An answer outside a refresh takes the count from 0 to -1; resetting it keeps isLoading and
    // the next countdown right.
    pending = 0;
    mergeAhead (true);
}

void AccountLists::mergeAhead (bool thenFinish)
{
    // A large account's lists grant in step with their size: merged off the message thread.
    auto entitlements = std::make_shared<Entitlements> (orders, subscriptions);
    juce::WeakReference<AccountLists> weakThis (this);

    api.runOnRequestThread ([entitlements]
                            { entitlements->merge(); },
                            [weakThis, entitlements, change = changes, thenFinish]() mutable
                            {
                                auto* self = weakThis.get();

                                if (self == nullptr)
                                    return;

                                // If the merge started at changes 7 and a list has answered since,
                                // the count is 8 and the result is discarded; the later answer
                                // looks after the notice.
                                if (self->changes != change)
                                {
                                    self->api.release (std::move (entitlements));
                                    return;
                                }

                                self->api.release (std::exchange (self->merged, std::move (entitlements)));

                                if (thenFinish)
                                    self->listeners.call ([] (Listener& l)
                                                          { l.accountListsFinished(); });
                            });
}
} // namespace kestro::licensing
