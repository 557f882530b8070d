#include "ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

namespace kestro
{

namespace
{
    using Piece = ParallelDeflate::Piece;

    constexpr size_t dictionarySize = 32 * 1024;

    size_t dictionaryBytesAt (size_t offset)
    {
        return std::min (offset, dictionarySize);
    }

    /** Raw deflate data of one piece; ended with an empty stored block, or as the final block. */
    void deflatePiece (Piece& piece, const Bytef* data, int level)
    {
        z_stream stream {};
        piece.ok = false;

        if (deflateInit2 (&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return;

        const auto* begin = data + piece.offset;
        const auto dictionaryBytes = dictionaryBytesAt (piece.offset);

        if (dictionaryBytes > 0 && deflateSetDictionary (&stream, begin - dictionaryBytes, (uInt) dictionaryBytes) != Z_OK)
        {
            deflateEnd (&stream);
            return;
        }

        piece.deflated.resize (deflateBound (&stream, (uLong) piece.size) + 16);
        stream.next_in = const_cast<Bytef*> (begin);
        stream.avail_in = (uInt) piece.size;
        stream.next_out = reinterpret_cast<Bytef*> (piece.deflated.data());
        stream.avail_out = (uInt) piece.deflated.size();

        const auto status = deflate (&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
        piece.ok = piece.last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
        piece.deflated.resize (piece.deflated.size() - stream.avail_out);
        deflateEnd (&stream);

        piece.adler = adler32 (adler32 (0, nullptr, 0), begin, (uInt) piece.size);
    }

    /** Deflates the fresh pieces, on up to maxThreads threads when there is enough to share. */
    void deflateFresh (std::vector<Piece>& pieces, const Bytef* data, int level, size_t pieceSize, int maxThreads)
    {
        std::vector<Piece*> fresh;
        size_t freshBytes = 0;

        for (auto& piece : pieces)
        {
            if (piece.fresh)
            {
                fresh.push_back (&piece);
                freshBytes += piece.size;
            }
        }

        const auto work = [&] (size_t first, size_t step)
        {
            for (auto i = first; i < fresh.size(); i += step)
                deflatePiece (*fresh[i], data, level);
        };

        // Starting a thread costs more than deflating a piece or two.
        const auto worthThreads = freshBytes > 2 * pieceSize ? fresh.size() : (size_t) 1;
        const auto threads = (size_t) std::clamp ((int) std::min (worthThreads, (size_t) std::max (1u, std::thread::hardware_concurrency())), 1, std::max (1, maxThreads));
        std::vector<std::thread> helpers;

        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back (work, t, threads);

        work (0, threads);

        for (auto& helper : helpers)
            helper.join();
    }

    /** The zlib header of the level (no dictionary), then the pieces, then the combined checksum;
        empty when a piece failed. */
    juce::MemoryBlock joinPieces (const std::vector<Piece>& pieces, int level)
    {
        const unsigned char flags = level == 1 ? 0x01 : level >= 2 && level <= 5 ? 0x5e
                                                    : level == 6 || level < 0    ? 0x9c
                                                                                 : 0xda;
        size_t total = 6;

        for (const auto& piece : pieces)
        {
            if (! piece.ok)
                return {};

            total += piece.deflated.size();
        }

        juce::MemoryOutputStream out (total);
        out.writeByte ((char) 0x78);
        out.writeByte ((char) flags);
        uLong adler = adler32 (0, nullptr, 0);

        for (const auto& piece : pieces)
        {
            out.write (piece.deflated.data(), piece.deflated.size());
            adler = adler32_combine (adler, piece.adler, (z_off_t) piece.size);
        }

        for (int shift = 24; shift >= 0; shift -= 8)
            out.writeByte ((char) ((adler >> shift) & 0xff));

        return out.getMemoryBlock();
    }

    /** Fresh pieces of about pieceSize covering [from, to). */
    void addFreshPieces (std::vector<Piece>& pieces, size_t from, size_t to, size_t pieceSize)
    {
        if (to <= from)
            return;

        const auto count = (to - from + pieceSize - 1) / pieceSize;

        for (size_t i = 0; i < count; ++i)
        {
            Piece piece;
            piece.offset = from + (to - from) * i / count;
            piece.size = from + (to - from) * (i + 1) / count - piece.offset;
            pieces.push_back (std::move (piece));
        }
    }
} // namespace

juce::MemoryBlock ParallelDeflate::compress (const void* data, size_t size, int level, size_t pieceSize, int maxThreads)
{
    pieceSize = std::clamp (pieceSize, dictionarySize, (size_t) 1 << 30);
    std::vector<Piece> pieces (std::max ((size_t) 1, (size + pieceSize - 1) / pieceSize));

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        pieces[i].offset = std::min (size, i * pieceSize);
        pieces[i].size = std::min (pieceSize, size - pieces[i].offset);
        pieces[i].last = i + 1 == pieces.size();
    }

    deflateFresh (pieces, static_cast<const Bytef*> (data), level, pieceSize, maxThreads);
    return joinPieces (pieces, level);
}

ParallelDeflate::ParallelDeflate (int levelToUse, size_t pieceSizeToUse, int maxThreadsToUse)
    : level (levelToUse), pieceSize (std::clamp (pieceSizeToUse, dictionarySize, (size_t) 1 << 30)), maxThreads (maxThreadsToUse)
{
}

ParallelDeflate::~ParallelDeflate() = default;

void ParallelDeflate::forget()
{
    kept.clear();
    keptSize = 0;
}

juce::MemoryBlock ParallelDeflate::compressReusing (const void* data, size_t size, const std::vector<SharedRun>& shared)
{
    // The kept pieces that can go into the new stream as they are, in the order of their new
    // places: every byte they were compressed from, their dictionary included, is in one shared
    // run, their dictionary is as long as before, and only the piece that ended the last stream
    // ends this one.
    struct Reuse
    {
        size_t index, offset;
    };

    std::vector<Reuse> reusable;
    size_t reusableEnd = 0;

    for (const auto& run : shared)
    {
        if (run.previousOffset + run.length > keptSize || run.offset + run.length > size || run.offset < reusableEnd)
            continue;

        auto index = (size_t) (std::lower_bound (kept.begin(), kept.end(), run.previousOffset, [] (const Piece& p, size_t offset)
                                                 { return p.offset < offset; })
                               - kept.begin());

        for (; index < kept.size() && kept[index].offset + kept[index].size <= run.previousOffset + run.length; ++index)
        {
            const auto& piece = kept[index];
            const auto dictionaryBytes = dictionaryBytesAt (piece.offset);
            const auto offset = piece.offset - run.previousOffset + run.offset;

            if (piece.offset - dictionaryBytes < run.previousOffset || dictionaryBytesAt (offset) != dictionaryBytes
                || piece.last != (offset + piece.size == size) || offset < reusableEnd)
                continue;

            reusable.push_back ({ index, offset });
            reusableEnd = offset + piece.size;
        }
    }

    // Fresh bytes go into pieces of their own; a short stretch of them takes in the reused piece
    // after it, so that pieces stay long (each costs a block header and a flush).
    std::vector<Piece> pieces;
    size_t cursor = 0;

    for (const auto& reuse : reusable)
    {
        if (reuse.offset > cursor && reuse.offset - cursor < pieceSize / 4)
            continue;

        addFreshPieces (pieces, cursor, reuse.offset, pieceSize);
        pieces.push_back (std::move (kept[reuse.index]));
        pieces.back().offset = reuse.offset;
        pieces.back().fresh = false;
        cursor = reuse.offset + pieces.back().size;
    }

    addFreshPieces (pieces, cursor, size, pieceSize);

    if (pieces.empty())
        pieces.emplace_back();

    freshBytes = 0;

    for (auto& piece : pieces)
    {
        if (piece.fresh)
        {
            piece.last = piece.offset + piece.size == size;
            freshBytes += piece.size;
        }
    }

    deflateFresh (pieces, static_cast<const Bytef*> (data), level, pieceSize, maxThreads);
    auto stream = joinPieces (pieces, level);

    if (stream.isEmpty())
    {
        forget();
        return {};
    }

    kept = std::move (pieces);
    keptSize = size;
    return stream;
}

} // namespace kestro
