#include "shared/ParallelDeflate.h"
#include "shared/CompressedValueTree.h"

#include <gtest/gtest.h>

#include <zlib.h>

using kestro::ParallelDeflate;

namespace
{
std::string randomBytes (int size, juce::Random& random, int alphabet)
{
    std::string s ((size_t) size, '\0');
    for (auto& c : s)
        c = (char) random.nextInt (alphabet);
    return s;
}

std::string repeated (const std::string& unit, int size)
{
    std::string s;
    while ((int) s.size() < size)
        s += unit;
    s.resize ((size_t) size);
    return s;
}
} // namespace

TEST (ParallelDeflate, RoundTripsAsOneZlibStream)
{
    // Sizes around the piece size (and its 32 KiB dictionary), text that repeats across pieces,
    // bytes that don't compress, zero bytes.
    juce::Random random (35);
    constexpr size_t piece = 64 * 1024;
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "empty", {} },
        { "one byte", "x" },
        { "one zero byte", std::string (1, '\0') },
        { "one piece less one", repeated ("{\r\n  \"a\": 1\r\n}", (int) piece - 1) },
        { "exactly one piece", repeated ("{\r\n  \"a\": 1\r\n}", (int) piece) },
        { "one piece and one byte", repeated ("{\r\n  \"a\": 1\r\n}", (int) piece + 1) },
        { "many pieces of JSON", repeated ("{\r\n      \"jobId\": \"h1\",\r\n      \"progress\": 100.0\r\n    },\r\n", (int) (7 * piece + 123)) },
        { "random, incompressible", randomBytes ((int) (3 * piece + 7), random, 256) },
        { "random, few symbols", randomBytes ((int) (5 * piece), random, 4) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto level : { Z_DEFAULT_COMPRESSION, 1, 9 })
        {
            const auto one = ParallelDeflate::compress (c.bytes.data(), c.bytes.size(), level, piece, 1);
            const auto four = ParallelDeflate::compress (c.bytes.data(), c.bytes.size(), level, piece, 4);
            ASSERT_GE (one.getSize(), 6u);
            EXPECT_EQ (one, four) << "the threads never change the bytes";

            // The reader of the state file, and zlib's own one-call inflate (which also checks
            // the header and the checksum).
            juce::MemoryBlock inflated;
            ASSERT_TRUE (kestro::CompressedValueTree::inflate (one.getData(), one.getSize(), inflated, c.bytes.size() + 1));
            EXPECT_EQ (std::string (static_cast<const char*> (inflated.getData()), inflated.getSize()), c.bytes);

            std::string out (c.bytes.size() + 1, '\0');
            auto outSize = (uLongf) out.size();
            EXPECT_EQ (uncompress (reinterpret_cast<Bytef*> (out.data()), &outSize, static_cast<const Bytef*> (one.getData()), (uLong) one.getSize()), Z_OK);
            EXPECT_EQ (outSize, c.bytes.size());
        }
    }
}
