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
};
} // namespace kestro::platform
