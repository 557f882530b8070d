#pragma once

#include "shared/JoiningThreadPool.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/**
    A thread for the catalog's work that grows with the catalog but must not hold the window:
    the state snapshot a rebuild starts from is taken here, and what a rebuild or a showing of
    the entries leaves behind (a hundred thousand entries, states and keys) is freed here rather
    than in the message loop's turn that replaced it.

    Shared by whoever holds one (juce::SharedResourcePointer): one thread for the catalog, ended
    with the last holder. Jobs run one at a time in the order given; each is destroyed on the
    thread after it ran, so what it captured is freed there too. What it frees must be owned by
    the job alone or shared through atomic counts only (shared_ptr, juce::String, juce::var).
*/
class CatalogWorker
{
public:
    CatalogWorker() = default;

    /** Finishes the job running, never cutting it; the jobs not started are dropped here. */
    ~CatalogWorker() = default;

    /** Runs the job on the thread after those given before it. Any thread; never blocks. */
    void post (std::function<void()> job);

    /** Frees what it is given on the thread. */
    template <typename Owner>
    void release (Owner&& owner)
    {
        post ([held = std::make_shared<std::decay_t<Owner>> (std::forward<Owner> (owner))] {});
    }

    /** True once every job given so far has run and been freed; false after timeoutMs. */
    bool waitUntilIdle (int timeoutMs);

private:
    // One thread, so jobs run in the order given; the pool deletes each on that thread before
    // it takes the next.
    kestro::JoiningThreadPool thread { 1 };

    JUCE_DECLARE_NON_COPYABLE (CatalogWorker)
};
