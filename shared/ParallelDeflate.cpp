#include "ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace kestro
{

namespace
{
    constexpr size_t dictionarySize = 32 * 1024;

    struct Piece
    {
        const Bytef* begin = nullptr;
        size_t size = 0;
        bool last = false;
        std::string deflated;
        uLong adler = 0;
        bool ok = false;
    };

    /** Raw deflate data of one piece; ended with an empty stored block, or as the final block. */
    void deflatePiece (Piece& piece, const Bytef* dictionary, size_t dictionaryBytes, int level)
    {
        z_stream stream {};

        if (deflateInit2 (&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return;

        if (dictionaryBytes > 0 && deflateSetDictionary (&stream, dictionary, (uInt) dictionaryBytes) != Z_OK)
        {
            deflateEnd (&stream);
            return;
        }

        piece.deflated.resize (deflateBound (&stream, (uLong) piece.size) + 16);
        stream.next_in = const_cast<Bytef*> (piece.begin);
        stream.avail_in = (uInt) piece.size;
        stream.next_out = reinterpret_cast<Bytef*> (piece.deflated.data());
        stream.avail_out = (uInt) piece.deflated.size();

        const auto status = deflate (&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
        piece.ok = piece.last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
        piece.deflated.resize (piece.deflated.size() - stream.avail_out);
        deflateEnd (&stream);

        piece.adler = adler32 (adler32 (0, nullptr, 0), piece.begin, (uInt) piece.size);
    }
} // namespace

juce::MemoryBlock ParallelDeflate::compress (const void* data, size_t size, int level, size_t pieceSize, int maxThreads)
{
    const auto* bytes = static_cast<const Bytef*> (data);
    pieceSize = std::clamp (pieceSize, dictionarySize, (size_t) 1 << 30);

    std::vector<Piece> pieces (std::max ((size_t) 1, (size + pieceSize - 1) / pieceSize));

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        pieces[i].begin = bytes + i * pieceSize;
        pieces[i].size = std::min (pieceSize, size - std::min (size, i * pieceSize));
        pieces[i].last = i + 1 == pieces.size();
    }

    const auto work = [&] (size_t first, size_t step)
    {
        for (auto i = first; i < pieces.size(); i += step)
        {
            const auto dictionaryBytes = i == 0 ? 0 : dictionarySize;
            deflatePiece (pieces[i], pieces[i].begin - dictionaryBytes, dictionaryBytes, level);
        }
    };

    const auto threads = (size_t) std::clamp ((int) std::min (pieces.size(), (size_t) std::max (1u, std::thread::hardware_concurrency())), 1, std::max (1, maxThreads));
    std::vector<std::thread> helpers;

    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back (work, t, threads);

    work (0, threads);

    for (auto& helper : helpers)
        helper.join();

    // The zlib header of the level (no dictionary), then the pieces, then the combined checksum.
    const unsigned char flags = level == 1 ? 0x01 : level >= 2 && level <= 5 ? 0x5e
                                                : level == 6 || level < 0    ? 0x9c
                                                                             : 0xda;
    juce::MemoryOutputStream out;
    out.writeByte ((char) 0x78);
    out.writeByte ((char) flags);
    uLong adler = adler32 (0, nullptr, 0);

    for (const auto& piece : pieces)
    {
        if (! piece.ok)
            return {};

        out.write (piece.deflated.data(), piece.deflated.size());
        adler = adler32_combine (adler, piece.adler, (z_off_t) piece.size);
    }

    for (int shift = 24; shift >= 0; shift -= 8)
        out.writeByte ((char) ((adler >> shift) & 0xff));

    return out.getMemoryBlock();
}

} // namespace kestro
