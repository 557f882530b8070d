#include "OrdersController.h"

#include "AccountCatalogCache.h"
#include "ApiClient.h"
#include "ApiIds.h"

namespace kestro::licensing
{
OrdersController::OrdersController (ApiClient& a, OrdersModel& m)
    : api (a),
      model (m)
{
}

void OrdersController::refreshOrders()
{
    juce::WeakReference<OrdersController> weakThis (this);

    api.getOrders ([weakThis] (const juce::var& response)
                   {
                           if (auto* self = weakThis.get())
                               self->handleResponse (response); });
}

void OrdersController::handleResponse (const juce::var& response)
{
    const auto failed = response.isVoid() || (response.getDynamicObject() != nullptr && response.getDynamicObject()->hasProperty (ApiIds::message));

    if (failed)
    {
        // the orders of an earlier sign-in never stand in for this one's
        if (loadedInSession != AccountCatalogCache::instance().getGeneration())
        {
            model.clear();
            loadedInSession.reset();
        }

        const auto message = response.isVoid() ? juce::String ("Failed to load orders.") : response[ApiIds::message].toString();
        listeners.call ([this, message] (Listener& l)
                        { l.ordersFailed (*this, message); });
        return;
    }

    model.setFromJson (response);
    loadedInSession = AccountCatalogCache::instance().getGeneration();
    listeners.call ([this] (Listener& l)
                    { l.ordersLoaded (*this); });
}
} // namespace kestro::licensing
