#include "backend/StateSaver.h"

#include "backend/StateStore.h"

namespace backend
{
StateSaver::StateSaver (StateStore& s, int delayMs) : juce::Thread ("StateSaver"), store (s), coalesceMs (delayMs)
{
    startThread();
}

StateSaver::~StateSaver()
{
    signalThreadShouldExit();
    notify(); // out of a coalescing wait or a wait to try the lock again
    wake.signal();
    // A save under way is finished, never cut: the store's own write is bounded by its lock wait.
    stopThread (-1);

    if (pending.exchange (false))
        saveNow();
}

void StateSaver::requestSave() noexcept
{
    if (! pending.exchange (true))
        wake.signal();
}

void StateSaver::requestPrime() noexcept
{
    if (! primePending.exchange (true))
        wake.signal();
}

bool StateSaver::waitUntilSaved (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (pending.load() || saving.load())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

void StateSaver::run()
{
    while (! threadShouldExit())
    {
        wake.wait (-1);

        if (threadShouldExit())
            return;

        // Before a save asked for meanwhile, which then costs what any later one does.
        if (primePending.exchange (false))
            store.prime();

        if (! pending.load())
            continue;

        // The rest of the burst joins this save.
        wait (coalesceMs);

        if (threadShouldExit())
            return;

        // A load that settled an earlier run's jobs asks for a save, then for priming.
        if (primePending.exchange (false))
            store.prime();

        // Raised before the flag drops, so a waiter never sees neither.
        saving = true;

        if (pending.exchange (false))
            saveNow();

        saving = false;

        // Another program kept the lock: what is recorded is saved once it lets go.
        if (lockWasHeld)
        {
            pending = true;
            wait (retryMs);
            wake.signal();
        }
    }
}

void StateSaver::saveNow()
{
    const auto saved = store.save (lockWaitMs);
    const bool held = saved.failed() && store.lastSaveFoundLockHeld();

    // Once for a stretch in which another program holds the lock, not at every try.
    if (saved.failed() && ! (held && lockWasHeld))
        juce::Logger::writeToLog ("State not saved: " + saved.getErrorMessage());

    lockWasHeld = held;

    if (! held)
        ++numSaves;
}
} // namespace backend
