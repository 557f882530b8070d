/*
 * Tests the saver that writes a store to disk in the background. The store reports a lasting
 * change through a hook, the hook asks the saver for a save, and the saver waits a given time so
 * that a burst is written once. The tests cover changes from several threads, a save still pending
 * at the end, a change during a save, priming, and a lock held elsewhere. A store also saves in
 * its destructor, so the file is read while the store still lives wherever the saver's own work is
 * to be proved.
 */
#include "backend/StateSaver.h"

#include "backend/JobRecord.h"
#include "backend/StateStore.h"
#include "platform/FileLock.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/StateStoreAccess.h"

#include <gtest/gtest.h>

#include <thread>

using backend::StateSaver;
using backend::StateStore;

namespace
{
/** A loaded store whose lasting changes ask the saver for a save, as the facade wires them. */
struct SavedStore
{
    // The hook is set last, so loading can't ask for a save and the hook never meets a missing
    // saver. The check is an EXPECT because the ASSERT macros return from the function, which a
    // constructor doesn't allow.
    explicit SavedStore (int coalesceMs)
    {
        EXPECT_TRUE (store.load().wasOk());
        saver = std::make_unique<StateSaver> (store, coalesceMs);
        store.onLastingChange = [this]
        { saver->requestSave(); };
    }

    // The hook goes first, since it calls the saver through this object. Stopping the saver then
    // makes a pending save while the store is still there.
    ~SavedStore()
    {
        store.onLastingChange = nullptr;
        saver.reset();
    }

    /** What the file holds now, read without a store (whose destructor would save). */
    juce::var onDisk() const
    {
        juce::String text;
        // A missing or unreadable file gives an empty var, in which a lookup finds nothing and
        // size is 0, so a test can ask about content before the first save.
        return backend::readCompressedTextFile (store.file, text).wasOk() ? juce::JSON::parse (text) : juce::var();
    }

    juce::String addJob (int productId)
    {
        const auto record = backend::createJobRecord ("install", productId, "Product " + juce::String (productId));
        store.addActiveJob (record);
        return record["jobId"].toString();
    }

    // The order of the members matters: they are destroyed from last to first, so the saver stops
    // before the store, and the store writes its final save while the sandbox folder still exists.
    kestro::test::Sandbox sandbox;
    StateStore store { sandbox.root().getChildFile ("state.kestro") };
    std::unique_ptr<StateSaver> saver;
};

juce::var download (int productId)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("productId", productId);
    entry->setProperty ("filePaths", juce::Array<juce::var> { "/tmp/setup-" + juce::String (productId) + ".zip" });
    // The var takes over the new object and frees it by reference counting.
    return juce::var (entry);
}
} // namespace

TEST (StateSaver, ABurstOfChangesFromSeveralThreadsCostsOneSave)
{
    // The saver waits out a minute after the first change: however slow the machine, the burst
    // ends inside it, and stopping the saver makes the one save still asked for.
    SavedStore s (60000);
    std::vector<std::thread> threads;

    // Thread t uses the product ids from t * 100 to t * 100 + 49, so the four ranges don't overlap
    // and the file must end up with 4 * 50 = 200 downloads and as many finished jobs.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&s, t]
                              {
                                  for (int i = 0; i < 50; ++i)
                                  {
                                      const auto id = s.addJob (t * 100 + i);
                                      s.store.recordDownload (download (t * 100 + i));
                                      s.store.markJobCompleted (id);
                                  } });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (s.saver->getNumSaves(), 0) << "saved while the burst went on";
    // Without this, a later change would call the hook through a saver that is gone.
    s.store.onLastingChange = nullptr;
    s.saver.reset();
    EXPECT_EQ (s.onDisk()["downloads"].size(), 200);
    EXPECT_EQ (s.onDisk()["jobs"]["history"].size(), 200);
}

TEST (StateSaver, ProgressIsNoLastingChangeAndAPendingSaveIsMadeOnTheWayOut)
{
    auto s = std::make_unique<SavedStore> (60000);
    const auto id = s->addJob (7);

    for (int i = 0; i < 20; ++i)
        s->store.setJobState (id, "downloading");

    juce::Thread::sleep (200);
    EXPECT_FALSE (s->onDisk()["jobs"]["active"].size() > 0) << "an active job's progress is not saved on its own";

    // Asked for and still waiting out its minute: made when the saver stops.
    s->store.markJobFailed (id, "boom");
    const auto file = s->store.file;
    // The store is still alive when the file is read below, so the failed job can only have been
    // written by the saver on its way out.
    s->saver.reset();

    juce::String text;
    ASSERT_TRUE (backend::readCompressedTextFile (file, text).wasOk());
    EXPECT_EQ (juce::JSON::parse (text)["jobs"]["history"][0]["error"].toString(), "boom");
}

TEST (StateSaver, AChangeDuringASaveIsSavedByOneMore)
{
    // With no waiting time the saver starts on a request at once.
    SavedStore s (0);
    s.store.recordDownload (download (1));

    // Holding the lock keeps the first save waiting on it; the change made meanwhile needs
    // a save of its own after that one.
    {
        const juce::ScopedLock sl (backend::StateStoreAccess::lock (s.store));
        // Gives the saver time to take up the first request and reach the lock. This thread can
        // still change the store while holding it, because a juce::CriticalSection may be entered
        // again by its owner.
        juce::Thread::sleep (200);
        s.store.recordDownload (download (2));
    }

    ASSERT_TRUE (s.saver->waitUntilSaved (10000));
    EXPECT_EQ (s.saver->getNumSaves(), 2);
    EXPECT_EQ (s.onDisk()["downloads"].size(), 2);
}

TEST (StateSaver, PrimesTheLoadedStoreWithoutSavingAndSavesAfterIt)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("state.kestro");

    {
        // No saver is attached here, so the file comes from the destructor at the end of this
        // block.
        StateStore earlier (file);
        ASSERT_TRUE (earlier.load().wasOk());
        earlier.recordDownload (download (1));
    } // saved by the destructor

    juce::MemoryBlock before;
    file.loadFileAsData (before);

    StateStore store (file);
    ASSERT_TRUE (store.load().wasOk());
    StateSaver saver (store, 0);
    // Set after loading, so a count of zero saves below speaks for the priming alone.
    store.onLastingChange = [&saver]
    { saver.requestSave(); };
    saver.requestPrime();

    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return store.isPrimed(); },
                                          10000));
    EXPECT_EQ (saver.getNumSaves(), 0);
    juce::MemoryBlock after;
    file.loadFileAsData (after);
    EXPECT_TRUE (before == after) << "priming writes no file";

    store.recordDownload (download (2));
    ASSERT_TRUE (saver.waitUntilSaved (10000));
    EXPECT_EQ (saver.getNumSaves(), 1);
    juce::String text;
    ASSERT_TRUE (backend::readCompressedTextFile (file, text).wasOk());
    // One entry was loaded and one added: finding both shows that the save kept what the earlier
    // store had written.
    EXPECT_EQ (juce::JSON::parse (text)["downloads"].size(), 2);
    // The saver is destroyed before the store, and the hook refers to it, so the hook must not
    // outlive this line.
    store.onLastingChange = nullptr;
}

TEST (StateSaver, ASaveThatFoundTheLockHeldIsMadeOnceAnotherProgramLetsGo)
{
    SavedStore s (0);
    // A second handle on the store's lock file plays the other program.
    auto other = std::make_unique<kestro::platform::FileLock> (s.store.getLockFile(), 0);
    ASSERT_TRUE (other->isLocked());

    s.store.markJobFailed (s.addJob (3), "boom");
    // Waits up to 2000 * 10 ms, or 20 seconds, for a save to meet the held lock. Letting go before
    // that would test no more than an ordinary save.
    const auto tried = [&]
    {
        for (int i = 0; i < 2000 && ! s.store.lastSaveFoundLockHeld(); ++i)
            juce::Thread::sleep (10);

        return s.store.lastSaveFoundLockHeld();
    };
    ASSERT_TRUE (tried()) << "the saver tried while the lock was held";

    // Nothing changes the store from here on, so the save that follows has to come from the saver
    // trying again by itself.
    other.reset();
    ASSERT_TRUE (s.saver->waitUntilSaved (20000));
    EXPECT_EQ (s.onDisk()["jobs"]["history"][0]["error"].toString(), "boom");
}
