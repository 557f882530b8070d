#pragma once

namespace kestro::platform
{
/** The priority of the calling thread. */
struct ThreadPriority
{
    /** The calling thread gives way to every other thread on the machine whenever they compete
        for a processor (the idle scheduling class, and its nice value raised), as background
        work that no window waits for should: a thread that wakes, the window's or the display
        server's, takes the processor from it at once. Without it, a woken worker takes the
        processor from the thread that woke it: the window's thread, in the middle of a frame. */
    static void yieldToOthers();
};
} // namespace kestro::platform
