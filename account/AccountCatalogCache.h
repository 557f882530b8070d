#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kestro::licensing
{
class ApiClient;

/** Process-wide store for one combined fetch of the account's products, orders and
        subscriptions, kept together under a generation number.

        Clearing or aborting raises the generation, so answers of a fetch still on its way
        are recognised as stale and dropped. Waiters are always called after the lock is
        released, so a waiter may use the cache again.
    */
class AccountCatalogCache
{
public:
    using Waiter = std::function<void (bool ok, const juce::String& message)>;

    static AccountCatalogCache& instance();

    /** Forgets everything and fails the waiters with "Account catalog cleared.". */
    void clear();

    /** When a fetch runs on this client: forgets everything and fails the waiters with
            "Account catalog aborted."; otherwise nothing. */
    void abortFor (ApiClient& client);

    juce::uint32 getGeneration() const;
    bool isReady() const;
    bool isFetching() const;
    juce::var getProducts() const;
    juce::var getOrders() const;
    juce::var getSubscriptions() const;

private:
    AccountCatalogCache() = default;

    void beginFetch (ApiClient& client, juce::uint32 generation);
    void finishFetch (juce::uint32 generation, bool ok, const juce::String& message);
    bool isCurrent (juce::uint32 generation) const;

    /** Under the lock; returns the waiters to be failed. */
    juce::Array<Waiter> forgetLocked();
    static void callWaiters (const juce::Array<Waiter>& waiters, bool ok, const juce::String& message);

    /** Stores a document of the running fetch when it is still current; false drops the answer. */
    bool storeIfCurrent (juce::uint32 generation, juce::var AccountCatalogCache::*field, const juce::var& document);

    mutable juce::CriticalSection lock;
    bool ready = false;
    bool fetching = false;
    juce::uint32 generation = 0;
    juce::uint32 fetchGeneration = 0;
    ApiClient* fetchClient = nullptr;
    juce::var products, orders, subscriptions;
    juce::Array<Waiter> waiters;

    friend struct AccountCatalogCacheTestAccess;

    JUCE_DECLARE_NON_COPYABLE (AccountCatalogCache)
};
} // namespace kestro::licensing
