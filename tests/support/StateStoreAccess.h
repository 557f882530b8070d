#pragma once

#include "backend/StateStore.h"

namespace backend
{
/** The store's document and lock, for tests, tools and benchmarks that set up or inspect a
    whole document; the program itself goes through the store's operations. */
struct StateStoreAccess
{
    static juce::var& document (StateStore& store) noexcept { return store.state; }
    static const juce::CriticalSection& lock (const StateStore& store) noexcept { return store.lock; }
};
} // namespace backend
