#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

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
