#pragma once

namespace kestro::platform
{
/** The priority of the calling thread. */
struct ThreadPriority
{
    /** The calling thread gives way to the program's other threads whenever they compete for a
        processor (its nice value raised), as background work that no window waits for should.
        Without it, a woken worker takes the processor from the thread that woke it: the
        window's thread, in the middle of a frame. */
    static void yieldToOthers();

    /** As yieldToOthers(), and the calling thread also runs only on processors no other thread
        wants (the idle scheduling class): a thread that wakes, the window's or the display
        server's, takes the processor from it at once, where a raised nice value still lets it
        finish its slice first. On a machine whose every processor is busy it gets almost
        nothing, so it suits only work that is many and short, whose lateness shows only as
        something drawn later. */
    static void runOnlyOnIdleProcessors();

    /** Whether the calling thread gives way to others (yieldToOthers() or more). */
    static bool isYieldingToOthers();
};
} // namespace kestro::platform
