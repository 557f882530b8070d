#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::platform
{
void ThreadPriority::yieldToOthers()
{
    // On Linux the nice value is a thread's own: given the thread's id, only it changes. A
    // failure leaves the thread as it was, which is only slower for others.
    constexpr int backgroundNice = 10;
    setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), backgroundNice);
}

void ThreadPriority::runOnlyOnIdleProcessors()
{
    yieldToOthers();

    // The scheduling class is a thread's own too (0: the calling thread). A failure leaves the
    // raised nice value.
    const sched_param param {};
    sched_setscheduler (0, SCHED_IDLE, &param);
}

bool ThreadPriority::isYieldingToOthers()
{
    // -1 is also a valid nice value: errno tells a failure apart.
    errno = 0;
    const auto nice = getpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid));
    return errno == 0 && nice > 0;
}
} // namespace kestro::platform
