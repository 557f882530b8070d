#include "platform/ProcessHeap.h"

#include <malloc.h>

namespace kestro::platform
{
void ProcessHeap::returnLargeBlocksWhenFreed()
{
    // Setting the bound at all stops its growth; this value is the library's own starting one.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
}
} // namespace kestro::platform
