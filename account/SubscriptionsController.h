#pragma once

#include "AccountListLoader.h"
#include "SubscriptionsModel.h"

#include <juce_events/juce_events.h>

namespace kestro::licensing
{
/** Loads the account's subscriptions into its model and tells its listeners. Message thread only. */
class SubscriptionsController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void subscriptionsLoaded (SubscriptionsController&) = 0;
        /** An empty message: the request was cancelled, nothing to tell the user. */
        virtual void subscriptionsFailed (SubscriptionsController&, const juce::String& message) = 0;
    };

    SubscriptionsController (ApiClient& api, SubscriptionsModel& model);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void refreshSubscriptions();

    /** Empties the model, freeing what it held on a request thread. */
    void clear() { loader.clear(); }

    SubscriptionsModel& getModel() noexcept { return model; }

private:
    ApiClient& api;
    SubscriptionsModel& model;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::DummyCriticalSection>> listeners;
    AccountListLoader<SubscriptionsModel> loader;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SubscriptionsController)
    JUCE_DECLARE_NON_COPYABLE (SubscriptionsController)
};
} // namespace kestro::licensing
