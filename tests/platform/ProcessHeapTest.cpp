#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <thread>
#include <vector>

TEST (ProcessHeap, ABlockFreedAfterALargerOneStillGoesBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
#else
    kestro::platform::ProcessHeap::returnLargeBlocksWhenFreed();

    // Freeing a large mapped block is what would raise the bound to its size.
    auto* large = static_cast<volatile char*> (std::malloc (8 << 20));
    ASSERT_NE (large, nullptr);
    large[0] = 1;
    std::free (const_cast<char*> (large));

    const auto mappedBefore = mallinfo2().hblkhd;
    auto* picture = static_cast<volatile char*> (std::malloc (512 << 10));
    ASSERT_NE (picture, nullptr);
    picture[0] = 1;
    EXPECT_GE (mallinfo2().hblkhd, mappedBefore + (512 << 10)) << "carved from an arena, kept there once freed";

    std::free (const_cast<char*> (picture));
    EXPECT_EQ (mallinfo2().hblkhd, mappedBefore);
#endif
}

TEST (ProcessHeap, SmallerBlocksFreedAtAThreadsHeapTopStayWithTheProcess)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
#else
    kestro::platform::ProcessHeap::returnLargeBlocksWhenFreed();

    // Each trim of a heap and each growth again takes the process's memory map for itself, which
    // every thread's page faults wait for: a heap that gives its top back on every free makes the
    // window's thread wait on the decoders' faults. On a thread of its own, so these blocks come
    // from the top of a heap of their own rather than from holes left by earlier tests.
    size_t heapWithBlocks = 0, heapAfterFree = 0;

    std::thread ([&]
                 {
        std::vector<volatile char*> blocks;

        for (int i = 0; i < 16; ++i)
        {
            blocks.push_back (static_cast<volatile char*> (std::malloc (120 << 10)));
            blocks.back()[0] = 1;
        }

        heapWithBlocks = mallinfo2().arena;

        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            std::free (const_cast<char*> (*it));

        heapAfterFree = mallinfo2().arena; })
        .join();

    EXPECT_EQ (heapAfterFree, heapWithBlocks);
#endif
}
