#include "platform/ThreadPriority.h"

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
} // namespace kestro::platform
