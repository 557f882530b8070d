#include "OrdersController.h"

#include "ApiIds.h"

namespace kestro::licensing
{
OrdersController::OrdersController (ApiClient& a, OrdersModel& m)
    : api (a),
      model (m),
      loader ("Failed to load orders.",
              {},
              { [this]
                { model.clear(); },
                [this] (const juce::var& response)
                { model.setFromJson (response); },
                [this]
                { listeners.call ([this] (Listener& l)
                                  { l.ordersLoaded (*this); }); },
                [this] (const juce::String& message)
                { listeners.call ([this, &message] (Listener& l)
                                  { l.ordersFailed (*this, message); }); } })
{
}

void OrdersController::refreshOrders()
{
    loader.refresh ([this] (ApiClient::Completion done)
                    { api.getOrders (std::move (done)); });
}
} // namespace kestro::licensing
