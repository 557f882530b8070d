/*
 * Compresses known texts with ParallelDeflate and inflates the results through two independent
 * readers, the program's own inflate and zlib's uncompress, so a stream must suit both. The first
 * test makes one-shot calls over sizes near a piece boundary and demands the same bytes from one
 * thread and from four. The second keeps one compressor alive through a chain of edits, each
 * described by the runs it shares with the text before. Because the compressor reuses its last
 * stream, those calls depend on their order.
 */
#include "shared/ParallelDeflate.h"
#include "shared/CompressedValueTree.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

using kestro::ParallelDeflate;

namespace
{
// The alphabet is an exclusive upper limit: 256 gives every byte value, which deflate can't
// shrink, while 4 gives only bytes 0 to 3, which it can.
std::string randomBytes (int size, juce::Random& random, int alphabet)
{
    std::string s ((size_t) size, '\0');
    for (auto& c : s)
        c = (char) random.nextInt (alphabet);
    return s;
}

// Whole units are appended until the size is reached, then the surplus is cut. For 65536 bytes of
// a 14-byte unit that is 4682 units, 65548 bytes, less 12. The unit must not be empty, or the loop
// would never end.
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

        // Levels 1 and 9 are zlib's fastest and its strongest, tried next to the default.
        for (const auto level : { Z_DEFAULT_COMPRESSION, 1, 9 })
        {
            const auto one = ParallelDeflate::compress (c.bytes.data(), c.bytes.size(), level, piece, 1);
            const auto four = ParallelDeflate::compress (c.bytes.data(), c.bytes.size(), level, piece, 4);
            // A zlib stream has a two-byte header and a four-byte checksum even when the text is
            // empty.
            ASSERT_GE (one.getSize(), 6u);
            EXPECT_EQ (one, four) << "the threads never change the bytes";

            // The reader of the state file, and zlib's own one-call inflate (which also checks
            // the header and the checksum).
            juce::MemoryBlock inflated;
            ASSERT_TRUE (kestro::CompressedValueTree::inflate (one.getData(), one.getSize(), inflated, c.bytes.size() + 1));
            EXPECT_EQ (std::string (static_cast<const char*> (inflated.getData()), inflated.getSize()), c.bytes);

            // The spare byte lets a stream that yields one byte too many still fit, so the surplus
            // shows as a wrong outSize.
            std::string out (c.bytes.size() + 1, '\0');
            auto outSize = (uLongf) out.size();
            EXPECT_EQ (uncompress (reinterpret_cast<Bytef*> (out.data()), &outSize, static_cast<const Bytef*> (one.getData()), (uLong) one.getSize()), Z_OK);
            EXPECT_EQ (outSize, c.bytes.size());
        }
    }
}

TEST (ParallelDeflate, ReusesThePiecesOfTheLastStream)
{
    // A text changed between calls, with the runs it shares with the one before (here: the
    // longest common start and end): each stream must be the text, and a small change must
    // leave most pieces as they were.
    juce::Random random (7);
    constexpr size_t piece = 64 * 1024;
    // Twenty pieces of repeating text and one of random bytes, 21 pieces in all, so that reuse is
    // tried on both kinds of data.
    const auto base = repeated ("{\r\n      \"jobId\": \"h1\",\r\n      \"progress\": 100.0\r\n    },\r\n", (int) (20 * piece)) + randomBytes ((int) piece, random, 256);

    const auto sharedRuns = [] (const std::string& before, const std::string& after)
    {
        size_t start = 0, end = 0;
        while (start < before.size() && start < after.size() && before[start] == after[start])
            ++start;
        // The end run may only take what the start run left in both texts, so the two never
        // overlap. From "abab" to "ab" the start is 2 and nothing of the shorter text remains, so
        // the end stays 0 although the last bytes match.
        while (end < before.size() - start && end < after.size() - start && before[before.size() - 1 - end] == after[after.size() - 1 - end])
            ++end;
        return std::vector<kestro::SharedRun> { { 0, 0, start }, { before.size() - end, after.size() - end, end } };
    };

    struct Case
    {
        const char* name;
        std::function<std::string (const std::string&)> change;
        bool small;
    };

    // The order matters: each change is applied to the text the previous case left. "The long text
    // again" follows the empty text, so it shares nothing with it and can't count as small.
    const Case cases[] = {
        { "the same text", [] (const std::string& s)
          { return s; },
          true },
        { "bytes inserted in the middle", [] (const std::string& s)
          { return s.substr (0, 5 * piece + 11) + "inserted" + s.substr (5 * piece + 11); },
          true },
        { "bytes removed near the start", [] (const std::string& s)
          { return s.substr (0, 100) + s.substr (400); },
          true },
        { "bytes appended", [] (const std::string& s)
          { return s + "appended"; },
          true },
        { "the last byte changed", [] (const std::string& s)
          { return s.substr (0, s.size() - 1) + "#"; },
          true },
        { "a short text", [] (const std::string& s)
          { return s.substr (0, 1000); },
          true },
        { "empty", [] (const std::string&)
          { return std::string(); },
          true },
        { "the long text again", [&] (const std::string&)
          { return base; },
          false },
        { "runs that don't fit are ignored", [] (const std::string& s)
          { return s.substr (0, 7 * piece); },
          true },
    };

    ParallelDeflate compressor (Z_DEFAULT_COMPRESSION, piece, 4);
    std::string text = base;
    // This first call has no earlier stream and so no runs; it gives the cases below something to
    // reuse.
    compressor.compressReusing (text.data(), text.size(), {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto next = c.change (text);
        auto runs = sharedRuns (text, next);

        // This run starts at the end of the old text and claims ten pieces of a new text that has
        // seven, so it lies outside both. The valid runs before it must still work.
        if (std::string (c.name) == "runs that don't fit are ignored")
            runs.push_back ({ text.size(), 0, 10 * piece });

        const auto stream = compressor.compressReusing (next.data(), next.size(), runs);
        juce::MemoryBlock inflated;
        ASSERT_TRUE (kestro::CompressedValueTree::inflate (stream.getData(), stream.getSize(), inflated, next.size() + 1));
        ASSERT_EQ (std::string (static_cast<const char*> (inflated.getData()), inflated.getSize()), next);

        std::string out (next.size() + 1, '\0');
        auto outSize = (uLongf) out.size();
        EXPECT_EQ (uncompress (reinterpret_cast<Bytef*> (out.data()), &outSize, static_cast<const Bytef*> (stream.getData()), (uLong) stream.getSize()), Z_OK);

        if (c.small)
        {
            // Four pieces are 262,144 bytes, against about 21 pieces in the long texts, so
            // compressing one of those anew would break the limit.
            EXPECT_LE (compressor.getFreshBytes(), 4 * piece);
        }

        // The next runs must be measured against the text the compressor saw last.
        text = next;
    }
}
