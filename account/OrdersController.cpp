/*
 * Connects the orders request to a shared list loader: refreshOrders supplies the call to make,
 * the loader works on the model, and its two callbacks become ordersLoaded and ordersFailed.
 */
#include "OrdersController.h"

#include "ApiIds.h"

namespace kestro::licensing
{
// The callbacks use listeners, which is declared before loader and therefore outlives it.
OrdersController::OrdersController (ApiClient& a, OrdersModel& m)
    : api (a),
      model (m),
      loader (a,
              m,
              "Failed to load orders.",
              {},
              { [this]
                { listeners.call ([this] (Listener& l)
                                  { l.ordersLoaded (*this); }); },
                [this] (const juce::String& message)
                { listeners.call ([this, &message] (Listener& l)
                                  { l.ordersFailed (*this, message); }); } })
{
}

void OrdersController::refreshOrders()
{
    loader.refresh ([this] (ApiClient::Completion done, ApiClient::AnswerReader read)
                    { api.getOrders (std::move (done), std::move (read)); });
}
} // namespace kestro::licensing
