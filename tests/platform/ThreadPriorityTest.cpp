#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
int niceOfCallingThread()
{
    return getpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid));
}

double cpuSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

/** Keeps the calling thread on one processor while it lives. */
struct OnOneProcessor
{
    explicit OnOneProcessor (int cpu)
    {
        pinned = sched_getaffinity (0, sizeof (before), &before) == 0;
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        pinned = pinned && sched_setaffinity (0, sizeof (one), &one) == 0;
    }

    ~OnOneProcessor()
    {
        if (pinned)
            sched_setaffinity (0, sizeof (before), &before);
    }

    cpu_set_t before {};
    bool pinned = false;
};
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

TEST (ThreadPriority, AThreadThatGivesWayGetsNoShareOfAProcessorAnotherThreadWants)
{
    // Both threads on one processor, both always wanting it: what the one that gave way gets is
    // a share set by the scheduler's weights, whatever else runs there.
    const auto cpu = sched_getcpu();
    ASSERT_GE (cpu, 0);

    std::atomic<bool> ready { false }, stop { false };
    std::thread background ([&]
                            {
        const OnOneProcessor pin (cpu);
        kestro::platform::ThreadPriority::yieldToOthers();
        ready = pin.pinned;
        while (! stop) {} });

    const OnOneProcessor pin (cpu);
    clockid_t backgroundClock {};

    if (pthread_getcpuclockid (background.native_handle(), &backgroundClock) != 0)
    {
        stop = true;
        background.join();
        FAIL() << "no clock for the background thread's processor time";
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! ready && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    const auto ownStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID), backgroundStart = cpuSeconds (backgroundClock);

    while (cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - ownStart < 0.3 && std::chrono::steady_clock::now() < deadline)
    {
    }

    const auto own = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - ownStart, taken = cpuSeconds (backgroundClock) - backgroundStart;
    stop = true;
    background.join();

    if (! ready || ! pin.pinned)
        GTEST_SKIP() << "the threads could not be kept on one processor";

    ASSERT_GT (own, 0.1) << "the busy thread got too little of its processor to tell";
    // A raised nice value alone still hands the background thread a tenth of the processor.
    EXPECT_LT (taken / own, 0.03) << "the background thread took " << taken * 1000 << " ms beside " << own * 1000 << " ms";
}
