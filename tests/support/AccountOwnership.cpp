/*
 * Turns the asynchronous loading of account lists into a blocking call that pumps until the lists
 * finish or time runs out, and marks products as owned only if no list failed.
 */
#include "AccountOwnership.h"

#include "Pump.h"

namespace kestro::test
{
juce::Result applyAccountOwnership (licensing::AccountLists& lists, licensing::ProductsModel& products, int timeoutMs)
{
    struct Waiter : licensing::AccountLists::Listener
    {
        void accountListFailed (licensing::AccountLists::List, const juce::String& message) override { error = message; }
        void accountListsFinished() override { done = true; }

        bool done = false;
        juce::String error;
    } waiter;

    lists.addListener (&waiter);
    lists.refresh();
    const auto finished = pumpUntil ([&]
                                     { return waiter.done; },
                                     timeoutMs);
    // The waiter lives on this stack frame, so it is removed before any of the returns below, the
    // timeout included.
    lists.removeListener (&waiter);

    if (! finished)
        return juce::Result::fail ("orders and subscriptions did not arrive");

    if (waiter.error.isNotEmpty())
        return juce::Result::fail (waiter.error);

    lists.applyTo (products);
    return juce::Result::ok();
}

juce::Result applyAccountOwnership (licensing::ApiClient& api, licensing::ProductsModel& products, int timeoutMs)
{
    // These lists last only for this call.
    licensing::AccountLists lists (api);
    return applyAccountOwnership (lists, products, timeoutMs);
}
} // namespace kestro::test
