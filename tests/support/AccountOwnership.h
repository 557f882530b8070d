#pragma once

#include "account/AccountLists.h"
#include "account/ApiClient.h"
#include "account/ProductsModel.h"

namespace kestro::test
{
/** Loads the signed-in account's orders and subscriptions into lists and marks the products
    they grant as owned, as the program does before it shows the catalog. */
juce::Result applyAccountOwnership (licensing::AccountLists& lists, licensing::ProductsModel& products, int timeoutMs = 15000);

/** The same through lists of its own, for a test without a session. */
juce::Result applyAccountOwnership (licensing::ApiClient& api, licensing::ProductsModel& products, int timeoutMs = 15000);
} // namespace kestro::test
