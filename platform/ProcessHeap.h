#pragma once

namespace kestro::platform
{
/** This process's heap. */
struct ProcessHeap
{
    /** From now on, every block of 128 KiB or more is mapped on its own and goes back to the
        system when freed. The C library otherwise raises that bound to the largest block freed
        so far, after which a heavy catalog's pictures and answers are carved from the arenas of
        the threads that fetch and decode them, which keep what is freed (tens of MiB at five
        thousand products). A heap keeps up to 4 MiB free at its top rather than giving it back
        and taking it again as smaller blocks come and go. */
    static void returnLargeBlocksWhenFreed();
};
} // namespace kestro::platform
