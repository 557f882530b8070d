#include "SubscriptionsController.h"

#include "AccountCatalogCache.h"
#include "ApiClient.h"
#include "ApiIds.h"

namespace kestro::licensing
{
SubscriptionsController::SubscriptionsController (ApiClient& a, SubscriptionsModel& m)
    : api (a),
      model (m)
{
}

void SubscriptionsController::refreshSubscriptions()
{
    juce::WeakReference<SubscriptionsController> weakThis (this);

    api.getSubscriptions ([weakThis] (const juce::var& response)
                          {
                           if (auto* self = weakThis.get())
                               self->handleResponse (response); });
}

void SubscriptionsController::handleResponse (const juce::var& response)
{
    auto* object = response.getDynamicObject();
    const auto failed = response.isVoid() || (object != nullptr && object->hasProperty (ApiIds::message) && ! object->hasProperty (ApiIds::subscriptions));

    if (failed)
    {
        // the subscriptions of an earlier sign-in never stand in for this one's
        if (loadedInSession != AccountCatalogCache::instance().getGeneration())
        {
            model.clear();
            loadedInSession.reset();
        }

        const auto message = response.isVoid() ? juce::String ("Failed to load subscriptions.") : response[ApiIds::message].toString();
        listeners.call ([this, message] (Listener& l)
                        { l.subscriptionsFailed (*this, message); });
        return;
    }

    model.setFromJson (response);
    loadedInSession = AccountCatalogCache::instance().getGeneration();
    listeners.call ([this] (Listener& l)
                    { l.subscriptionsLoaded (*this); });
}
} // namespace kestro::licensing
