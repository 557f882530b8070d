#include "platform/ProcessHeap.h"

#include <malloc.h>

namespace kestro::platform
{
void ProcessHeap::returnLargeBlocksWhenFreed()
{
    // Setting the bound at all stops its growth; this value is the library's own starting one.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);

    // It also leaves the bound for trimming a heap's top at the library's 128 KiB, so a heap
    // shrinks and grows again as blocks just under the mapping bound come and go, each time
    // taking the process's memory map for itself: the window's thread then waits behind the
    // decoders' mappings and page faults, or behind a thread freeing its blocks while it waits.
    mallopt (M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    mallopt (M_TOP_PAD, 1024 * 1024);
}
} // namespace kestro::platform
