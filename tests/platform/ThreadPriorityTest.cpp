/*
 * Checks by measurement that a thread lowering its priority changes only itself, and that one set
 * to run on idle processors gets next to nothing beside a busy thread. The first test compares
 * nice values in two threads; the second spins two threads on one processor and compares the
 * processor time they used.
 */
#include "platform/ThreadPriority.h"
#include "support/OneProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
int niceOfCallingThread()
{
    // On Linux the nice value belongs to a thread, so the kernel's thread id is passed; the
    // process id would give the main thread's value.
    return getpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid));
}
} // namespace

TEST (ThreadPriority, OnlyTheCallingThreadGivesWay)
{
    const auto before = niceOfCallingThread();

    if (before >= 10)
        GTEST_SKIP() << "the test runs at a nice value of " << before << " already";

    int worker = before;
    std::thread thread ([&worker]
                        {
        kestro::platform::ThreadPriority::yieldToOthers();
        worker = niceOfCallingThread(); });
    thread.join();

    EXPECT_GT (worker, before);
    EXPECT_EQ (niceOfCallingThread(), before) << "the thread that started the worker is left as it was";
}

TEST (ThreadPriority, AThreadOnIdleProcessorsOnlyGetsNoShareOfAProcessorAnotherThreadWants)
{
    // Both threads on one processor, both always wanting it: what the background one gets is a
    // share set by the scheduler's weights, whatever else runs there.
    const kestro::test::OnOneProcessor pin; // the thread below starts on it too
    std::atomic<bool> ready { false }, stop { false };
    std::thread background ([&]
                            {
        kestro::platform::ThreadPriority::runOnlyOnIdleProcessors();
        ready = true;
        while (! stop) {} });

    clockid_t backgroundClock {};

    if (pthread_getcpuclockid (background.native_handle(), &backgroundClock) != 0)
    {
        // FAIL returns from the test, and destroying a thread that is still joinable would end the
        // whole program, so it is stopped and joined first.
        stop = true;
        background.join();
        FAIL() << "no clock for the background thread's processor time";
    }

    // One deadline of 10 seconds covers this wait and the measurement. Yielding lets the
    // background thread reach its switch on the shared processor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! ready && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    const auto ownStart = kestro::test::processorSeconds(), backgroundStart = kestro::test::processorSeconds (backgroundClock);

    // Measures in processor time, not wall time, so other load makes the run longer without
    // shrinking the sample. At 0.3 s of own time the background thread has to stay below 9 ms.
    while (kestro::test::processorSeconds() - ownStart < 0.3 && std::chrono::steady_clock::now() < deadline)
    {
    }

    const auto own = kestro::test::processorSeconds() - ownStart, taken = kestro::test::processorSeconds (backgroundClock) - backgroundStart;
    stop = true;
    background.join();

    if (! ready || ! pin.pinned)
        GTEST_SKIP() << "the threads could not be kept on one processor";

    ASSERT_GT (own, 0.1) << "the busy thread got too little of its processor to tell";
    // A raised nice value alone still hands the background thread a tenth of the processor.
    EXPECT_LT (taken / own, 0.03) << "the background thread took " << taken * 1000 << " ms beside " << own * 1000 << " ms";
}
