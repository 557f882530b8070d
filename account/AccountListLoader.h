#pragma once

#include "AccountCatalogCache.h"
#include "ApiClient.h"
#include "ApiIds.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestro::licensing
{
/** Loads one list of the account (orders, subscriptions) into its model for a controller:
    fetches, fills or clears the model, and reports the outcome. Message thread only, but for
    the building: a list is built into a model of its own on the request thread that read it,
    the message thread only swaps it in, and the model it replaces is freed on a request thread.
    Both are work in step with the account's size.

    A failed load keeps the list of the current sign-in; the list of an earlier sign-in is
    cleared, so it never stands in for this one's.

    Model: movable and default-constructible, with setFromJson (const juce::var&).
    */
template <typename Model>
class AccountListLoader
{
public:
    struct Handlers
    {
        std::function<void()> loaded;
        std::function<void (const juce::String& message)> failed;
    };

    /** Sends the list's request, to be read by the reader on the request thread. */
    using Request = std::function<void (ApiClient::Completion, ApiClient::AnswerReader)>;

    /** failureText: reported when no response came. listKey: a response carrying it is
            a list even when it also has a message; empty when any message means failure. */
    AccountListLoader (ApiClient& apiToUse, Model& modelToFill, juce::String failure, juce::Identifier key, Handlers h)
        : api (apiToUse),
          model (modelToFill),
          failureText (std::move (failure)),
          listKey (std::move (key)),
          handlers (std::move (h))
    {
    }

    /** Runs request with a completion that is dropped once this loader is gone. */
    void refresh (const Request& request)
    {
        // Filled on the request thread before the completion is posted, so the message thread
        // finds it filled; an answer sent again after a session refresh fills it again.
        auto built = std::make_shared<std::unique_ptr<Model>>();
        juce::WeakReference<AccountListLoader> weakThis (this);

        request ([weakThis, built] (const juce::var& response)
                 {
                     if (auto* self = weakThis.get())
                         self->handleResponse (response, std::move (*built)); },
                 [built, key = listKey] (juce::var& response)
                 {
                     built->reset();

                     if (! isList (response, key))
                         return;

                     auto list = std::make_unique<Model>();
                     list->setFromJson (response);
                     *built = std::move (list);
                 });
    }

    /** Empties the model; what it held is freed on a request thread. */
    void clear() { api.release (std::make_unique<Model> (std::exchange (model, Model {}))); }

    /** Whether an answer is the list rather than a failure: one that came and has no message,
            or has listKey beside it. */
    static bool isList (const juce::var& response, const juce::Identifier& key)
    {
        if (response.isVoid())
            return false;

        auto* object = response.getDynamicObject();
        return object == nullptr || ! object->hasProperty (ApiIds::message) || (! key.isNull() && object->hasProperty (key));
    }

private:
    void handleResponse (const juce::var& response, std::unique_ptr<Model> built)
    {
        if (built == nullptr)
        {
            if (loadedInSession != AccountCatalogCache::instance().getGeneration())
            {
                clear();
                loadedInSession.reset();
            }

            // A cancelled request is nobody's failure: it ends the load without a message to show.
            if (response[ApiIds::code].toString() == ApiClient::cancelledCode)
                handlers.failed ({});
            else
                handlers.failed (response.isVoid() ? failureText : response[ApiIds::message].toString());
            return;
        }

        std::swap (model, *built);
        api.release (std::move (built));
        loadedInSession = AccountCatalogCache::instance().getGeneration();
        handlers.loaded();
    }

    ApiClient& api;
    Model& model;
    const juce::String failureText;
    const juce::Identifier listKey;
    const Handlers handlers;
    std::optional<juce::uint32> loadedInSession; // the sign-in whose list the model holds

    JUCE_DECLARE_WEAK_REFERENCEABLE (AccountListLoader)
    JUCE_DECLARE_NON_COPYABLE (AccountListLoader)
};
} // namespace kestro::licensing
