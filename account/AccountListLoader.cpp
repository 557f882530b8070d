/*
 * Fetches one account list, sorts the answer into list or failure, and passes the outcome to the
 * handlers. A remembered catalog generation decides whether a failed load may keep the list
 * already shown.
 */
#include "AccountListLoader.h"

#include "AccountCatalogCache.h"
#include "ApiIds.h"

namespace kestro::licensing
{
AccountListLoader::AccountListLoader (juce::String failure, juce::Identifier key, Handlers h)
    : failureText (std::move (failure)),
      listKey (std::move (key)),
      handlers (std::move (h))
{
}

void AccountListLoader::refresh (const std::function<void (ApiClient::Completion)>& request)
{
    // The answer may arrive after the loader is gone; the weak reference then drops it.
    juce::WeakReference<AccountListLoader> weakThis (this);

    request ([weakThis] (const juce::var& response)
             {
                 if (auto* self = weakThis.get())
                     self->handleResponse (response); });
}

void AccountListLoader::handleResponse (const juce::var& response)
{
    auto* object = response.getDynamicObject();
    const auto failed = response.isVoid()
                        || (object != nullptr && object->hasProperty (ApiIds::message)
                            && (listKey.isNull() || ! object->hasProperty (listKey)));

    if (failed)
    {
        // Loaded under generation 3 and still at 3, the list stays; after a clear raises it to 4,
        // the model is emptied. An empty loadedInSession differs from any number, so it clears
        // too.
        if (loadedInSession != AccountCatalogCache::instance().getGeneration())
        {
            handlers.clearModel();
            loadedInSession.reset();
        }

        // A cancelled request is nobody's failure: it ends the load without a message to show.
        if (response[ApiIds::code].toString() == ApiClient::cancelledCode)
            handlers.failed ({});
        else
            handlers.failed (response.isVoid() ? failureText : response[ApiIds::message].toString());
        return;
    }

    handlers.fillModel (response);
    loadedInSession = AccountCatalogCache::instance().getGeneration();
    handlers.loaded();
}
} // namespace kestro::licensing
