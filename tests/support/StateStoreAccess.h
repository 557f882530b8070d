#pragma once

#include "backend/StateStore.h"
#include "shared/ParallelDeflate.h"

#include <zlib.h>

namespace backend
{
/** The store's document and lock, for tests, tools and benchmarks that set up or inspect a
    whole document; the program itself goes through the store's operations. */
struct StateStoreAccess
{
    static juce::var& document (StateStore& store) noexcept { return store.state; }
    static const juce::CriticalSection& lock (const StateStore& store) noexcept { return store.lock; }

    /** Compresses in pieces of this size (32 KiB at the least) from its next save on: a small
        document then spans as many pieces as a long history does. Call before the load. */
    static void compressInPiecesOf (StateStore& store, size_t bytes)
    {
        store.compressor = std::make_unique<kestro::ParallelDeflate> (Z_DEFAULT_COMPRESSION, bytes);
    }
};
} // namespace backend
