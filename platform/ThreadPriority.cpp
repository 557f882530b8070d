#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::platform
{
void ThreadPriority::yieldToOthers()
{
    // On Linux the nice value and the scheduling class are a thread's own: given the thread's id
    // (or 0, the calling thread), only it changes. A failure leaves the thread as it was, which
    // is only slower for others.
    constexpr int backgroundNice = 10;
    setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), backgroundNice);

    // The nice value alone still leaves the thread a tenth of a processor that another thread
    // wants, and the processor until its slice is spent when that thread wakes: some
    // milliseconds of a frame, or of the display server's answer the frame waits for. A thread
    // of the idle class is put off the processor at once.
    const sched_param param {};
    sched_setscheduler (0, SCHED_IDLE, &param);
}
} // namespace kestro::platform
