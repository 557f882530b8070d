#pragma once

#include <ctime>
#include <sched.h>

namespace kestro::test
{
/** Keeps the calling thread, and the threads it starts meanwhile, on the processor it runs on
    while it lives: for tests of who gets a processor that several threads want. */
struct OnOneProcessor
{
    OnOneProcessor()
    {
        const auto cpu = sched_getcpu();
        pinned = cpu >= 0 && sched_getaffinity (0, sizeof (before), &before) == 0;

        if (pinned)
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            pinned = sched_setaffinity (0, sizeof (one), &one) == 0;
        }
    }

    ~OnOneProcessor()
    {
        if (pinned)
            sched_setaffinity (0, sizeof (before), &before);
    }

    cpu_set_t before {};
    bool pinned = false;

    OnOneProcessor (const OnOneProcessor&) = delete;
    OnOneProcessor& operator= (const OnOneProcessor&) = delete;
};

/** The processor time a clock has counted, in seconds (CLOCK_THREAD_CPUTIME_ID: the calling
    thread's). */
inline double processorSeconds (clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}
} // namespace kestro::test
