#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace backend
{
class StateStore;

/** Saves the state store on a thread of its own once lasting work was recorded, so that a
    crash or a kill of the program loses nothing finished.

    Whoever asks for a save only raises a flag: the message thread and the job thread never wait
    for the disk. The thread waits a short while after the first request, so a burst of changes
    (a job's record, its history entry and its scan) costs one save; a request made while a save
    runs costs one more save after it.
    */
class StateSaver : private juce::Thread
{
public:
    static constexpr int defaultCoalesceMs = 100;

    /** How long one save waits for another program's save (the lock), and how long the thread
        waits before it tries again when that program kept the lock. */
    static constexpr int lockWaitMs = 1000;
    static constexpr int retryMs = 1000;

    /** The store must outlive the saver. */
    explicit StateSaver (StateStore& store, int coalesceMs = defaultCoalesceMs);

    /** Stops the thread, then saves once more when a request is still pending; a save waits
        for the lock no longer than the store's limit (StateStore::limitLockWaits). */
    ~StateSaver() override;

    /** Asks for a save soon. Any thread; never blocks. */
    void requestSave() noexcept;

    /** Asks the thread to prime the store (StateStore::prime) before anything else it does:
        made right after the load, it spares the first save the work of the first write. Any
        thread; never blocks. */
    void requestPrime() noexcept;

    /** True once no request is pending and no save runs; false after timeoutMs. */
    bool waitUntilSaved (int timeoutMs) const;

    /** How many saves the thread has made. */
    int getNumSaves() const noexcept { return numSaves.load(); }

private:
    void run() override;
    void saveNow();

    StateStore& store;
    const int coalesceMs;
    std::atomic<bool> pending { false }, saving { false }, primePending { false };
    std::atomic<int> numSaves { 0 };
    bool lockWasHeld = false; // the last save found the lock held by another program
    juce::WaitableEvent wake;

    JUCE_DECLARE_NON_COPYABLE (StateSaver)
};
} // namespace backend
