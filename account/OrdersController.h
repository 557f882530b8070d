#pragma once

#include "AccountListLoader.h"
#include "OrdersModel.h"

#include <juce_events/juce_events.h>

namespace kestro::licensing
{
/** Loads the account's orders into its model and tells its listeners. Message thread only. */
class OrdersController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void ordersLoaded (OrdersController&) = 0;
        /** An empty message: the request was cancelled, nothing to tell the user. */
        virtual void ordersFailed (OrdersController&, const juce::String& message) = 0;
    };

    OrdersController (ApiClient& api, OrdersModel& model);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void refreshOrders();

    /** Empties the model, freeing what it held on a request thread. */
    void clear() { loader.clear(); }

    OrdersModel& getModel() noexcept { return model; }

private:
    ApiClient& api;
    OrdersModel& model;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::DummyCriticalSection>> listeners;
    AccountListLoader<OrdersModel> loader;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OrdersController)
    JUCE_DECLARE_NON_COPYABLE (OrdersController)
};
} // namespace kestro::licensing
