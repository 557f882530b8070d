#pragma once

#include "ApiClient.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace kestro::licensing
{
/** Loads one list of the account (orders, subscriptions) into its model for a controller:
    fetches, fills or clears the model, and reports the outcome. Message thread only.

    A failed load keeps the list of the current sign-in; the list of an earlier sign-in is
    cleared, so it never stands in for this one's.
    */
class AccountListLoader
{
public:
    struct Handlers
    {
        std::function<void()> clearModel;
        std::function<void (const juce::var&)> fillModel;
        std::function<void()> loaded;
        std::function<void (const juce::String& message)> failed;
    };

    /** failureText: reported when no response came. listKey: a response carrying it is
            a list even when it also has a message; empty when any message means failure. */
    AccountListLoader (juce::String failureText, juce::Identifier listKey, Handlers handlers);

    /** Runs request with a completion that is dropped once this loader is gone. */
    void refresh (const std::function<void (ApiClient::Completion)>& request);

    void handleResponse (const juce::var& response);

private:
    const juce::String failureText;
    const juce::Identifier listKey;
    const Handlers handlers;
    std::optional<juce::uint32> loadedInSession; // the sign-in whose list the model holds

    JUCE_DECLARE_WEAK_REFERENCEABLE (AccountListLoader)
    JUCE_DECLARE_NON_COPYABLE (AccountListLoader)
};
} // namespace kestro::licensing
