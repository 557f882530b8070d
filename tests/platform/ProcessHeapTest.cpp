#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>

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
