/*
 * Supplies the loader with the subscriptions request and passes its two outcomes on to the
 * registered listeners.
 */
#include "SubscriptionsController.h"

#include "ApiIds.h"

namespace kestro::licensing
{
// The callbacks capture this and use the listener list, which is declared before the loader and so
// is built earlier and destroyed later.
SubscriptionsController::SubscriptionsController (ApiClient& a, SubscriptionsModel& m)
    : api (a),
      model (m),
      loader (a,
              m,
              "Failed to load subscriptions.",
              ApiIds::subscriptions,
              { [this]
                { listeners.call ([this] (Listener& l)
                                  { l.subscriptionsLoaded (*this); }); },
                [this] (const juce::String& message)
                { listeners.call ([this, &message] (Listener& l)
                                  { l.subscriptionsFailed (*this, message); }); } })
{
}

void SubscriptionsController::refreshSubscriptions()
{
    // Only the choice of API call is made here; the completion and the reader come from the
    // loader.
    loader.refresh ([this] (ApiClient::Completion done, ApiClient::AnswerReader read)
                    { api.getSubscriptions (std::move (done), std::move (read)); });
}
} // namespace kestro::licensing
