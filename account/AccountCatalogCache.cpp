/*
 * Loads an account's products, orders and subscriptions one after another and holds the three
 * documents in one place for the whole process. beginFetch chains the requests: an answer has to
 * belong to the running fetch, is stored, and then starts the next request, while a failure at any
 * step ends the chain through finishFetch. The flags, generation numbers, documents and waiters
 * share one lock. finishFetch, clear and abortFor take the waiters out under that lock and call
 * them once it is free.
 */
#include "AccountCatalogCache.h"

#include "ApiClient.h"
#include "ApiIds.h"

namespace kestro::licensing
{
namespace
{
    // An answer that is no object, such as a top-level array, carries no message and so passes as
    // data.
    bool hasMessage (const juce::var& response)
    {
        auto* object = response.getDynamicObject();
        return object != nullptr && object->hasProperty (ApiIds::message);
    }

    // Lets beginFetch tell a subscriptions answer with a notice beside its list from one that is a
    // bare failure.
    bool hasSubscriptions (const juce::var& response)
    {
        auto* object = response.getDynamicObject();
        return object != nullptr && object->hasProperty (ApiIds::subscriptions);
    }
} // namespace

AccountCatalogCache& AccountCatalogCache::instance()
{
    // Built at the first call, and only once even when several threads arrive together.
    static AccountCatalogCache cache;
    return cache;
}

juce::Array<AccountCatalogCache::Waiter> AccountCatalogCache::forgetLocked()
{
    // With a fetch running under generation 4, the raise to 5 makes isCurrent (4) false, so the
    // answers still to come store nothing.
    ++generation;
    ready = false;
    fetching = false;
    fetchClient = nullptr;
    products = orders = subscriptions = juce::var();

    juce::Array<Waiter> taken;
    // The swap empties the member, so a waiter is handed out once and cannot be called again by a
    // later clear or finish.
    taken.swapWith (waiters);
    return taken;
}

void AccountCatalogCache::callWaiters (const juce::Array<Waiter>& taken, bool ok, const juce::String& message)
{
    for (auto& waiter : taken)
        if (waiter)
            waiter (ok, message);
}

void AccountCatalogCache::clear()
{
    juce::Array<Waiter> taken;

    {
        const juce::ScopedLock sl (lock);
        taken = forgetLocked();
    }

    callWaiters (taken, false, "Account catalog cleared.");
}

void AccountCatalogCache::abortFor (ApiClient& client)
{
    juce::Array<Waiter> taken;

    {
        const juce::ScopedLock sl (lock);

        // Only the address is compared and the client is not used, so ApiClient can call this from
        // its destructor.
        if (! fetching || fetchClient != &client)
            return;

        taken = forgetLocked();
    }

    callWaiters (taken, false, "Account catalog aborted.");
}

// The result may be outdated as soon as the lock is released: good for leaving early, while
// storeIfCurrent tests again before it writes.
bool AccountCatalogCache::isCurrent (juce::uint32 g) const
{
    const juce::ScopedLock sl (lock);
    return fetching && fetchGeneration == g && generation == g;
}

bool AccountCatalogCache::storeIfCurrent (juce::uint32 g, juce::var AccountCatalogCache::*field, const juce::var& document)
{
    const juce::ScopedLock sl (lock);

    // Tested under the same hold of the lock as the write, so a clear cannot slip in between and
    // leave an old account's document behind.
    if (! (fetching && fetchGeneration == g && generation == g))
        return false;

    this->*field = document;
    return true;
}

// Expects fetching to be set and g to equal both fetchGeneration and generation; otherwise the
// first answer is dropped and no waiter hears of it.
void AccountCatalogCache::beginFetch (ApiClient& client, juce::uint32 g)
{
    client.getProducts ([this, &client, g] (const juce::var& response)
                        {
                                // Comes before any use of client: its destructor calls abortFor,
                                // which raises the generation, so a late answer returns here
                                // without touching the reference.
                                if (! isCurrent (g))
                                    return;

                                if (response.isVoid())
                                    return finishFetch (g, false, "Failed to load products.");

                                if (hasMessage (response))
                                    return finishFetch (g, false, response[ApiIds::message].toString());

                                if (! storeIfCurrent (g, &AccountCatalogCache::products, response))
                                    return;

                                client.getOrders ([this, &client, g] (const juce::var& ordersResponse)
                                                  {
                                                      if (! isCurrent (g))
                                                          return;

                                                      if (ordersResponse.isVoid())
                                                          return finishFetch (g, false, "Failed to load orders.");

                                                      if (hasMessage (ordersResponse))
                                                          return finishFetch (g, false, ordersResponse[ApiIds::message].toString());

                                                      if (! storeIfCurrent (g, &AccountCatalogCache::orders, ordersResponse))
                                                          return;

                                                      client.getSubscriptions ([this, g] (const juce::var& subsResponse)
                                                                               {
                                                                                   if (! isCurrent (g))
                                                                                       return;

                                                                                   if (subsResponse.isVoid())
                                                                                       return finishFetch (g, false, "Failed to load subscriptions.");

                                                                                   // A message alone fails the fetch, but a message
                                                                                   // beside a subscriptions property is stored as a
                                                                                   // list.
                                                                                   if (hasMessage (subsResponse) && ! hasSubscriptions (subsResponse))
                                                                                       return finishFetch (g, false, subsResponse[ApiIds::message].toString());

                                                                                   if (! storeIfCurrent (g, &AccountCatalogCache::subscriptions, subsResponse))
                                                                                       return;

                                                                                   finishFetch (g, true, {});
                                                                               });
                                                  }); });
}

void AccountCatalogCache::finishFetch (juce::uint32 g, bool ok, const juce::String& message)
{
    juce::Array<Waiter> taken;
    auto outcome = ok;
    auto text = message;

    {
        const juce::ScopedLock sl (lock);

        // A fetch that was cleared or aborted has already had its waiters called, so a late finish
        // must not take those of another one.
        if (! fetching || g != fetchGeneration)
            return;

        fetching = false;
        fetchClient = nullptr;
        taken.swapWith (waiters);

        if (g == generation)
        {
            ready = ok;

            if (! ok)
                products = orders = subscriptions = juce::var();
        }
        else
        {
            // The fetch belongs to an earlier generation: even a successful one is reported as
            // failed, and its documents are not kept.
            products = orders = subscriptions = juce::var();
            ready = false;
            outcome = false;

            if (text.isEmpty())
                text = "Account catalog cleared.";
        }
    }

    callWaiters (taken, outcome, text);
}

juce::uint32 AccountCatalogCache::getGeneration() const
{
    const juce::ScopedLock sl (lock);
    return generation;
}

bool AccountCatalogCache::isReady() const
{
    const juce::ScopedLock sl (lock);
    return ready;
}

bool AccountCatalogCache::isFetching() const
{
    const juce::ScopedLock sl (lock);
    return fetching;
}

// The var is copied under the lock, but an object or array in it is shared with the cache, so
// callers should only read it. During a fetch it may be filled before isReady turns true.
juce::var AccountCatalogCache::getProducts() const
{
    const juce::ScopedLock sl (lock);
    return products;
}

juce::var AccountCatalogCache::getOrders() const
{
    const juce::ScopedLock sl (lock);
    return orders;
}

juce::var AccountCatalogCache::getSubscriptions() const
{
    const juce::ScopedLock sl (lock);
    return subscriptions;
}
} // namespace kestro::licensing
