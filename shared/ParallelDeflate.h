#pragma once

#include "shared/SharedRun.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kestro
{

/**
    Compresses bytes into one zlib stream (header, deflate data, Adler-32), the format any zlib
    reader takes, in pieces compressed at once on several threads.

    Each piece is deflated on its own, primed with the 32 KiB before it (so it compresses nearly
    as well as one stream would) and ended on a byte boundary; the pieces' deflate data are
    joined in order and their checksums combined. The bytes depend only on the input, the level
    and where the pieces start, never on the threads' timing.

    An object compresses a changing text again and again (a store saving after each change): it
    keeps the pieces of its last stream, and a piece whose bytes and the 32 KiB before them the
    new text still has (within the runs the caller says the two texts share) goes into the new
    stream as it is, at its new place. Only the bytes around the changes are compressed again.
*/
class ParallelDeflate
{
public:
    static constexpr size_t defaultPieceSize = 1u << 20;

    /** The zlib stream of the bytes; empty only when zlib can't start (out of memory). */
    static juce::MemoryBlock compress (const void* data, size_t size, int level, size_t pieceSize = defaultPieceSize, int maxThreads = 4);

    explicit ParallelDeflate (int level, size_t pieceSize = 128 * 1024, int maxThreads = 4);
    ~ParallelDeflate();

    /** The zlib stream of the bytes, reusing the last call's pieces that lie in the runs shared
        with the last call's bytes (in increasing order of offset, as JsonWriter gives them).
        Empty only when zlib can't start; then nothing is kept. */
    juce::MemoryBlock compressReusing (const void* data, size_t size, const std::vector<SharedRun>& shared);

    /** Drops the kept pieces; the next call compresses everything. */
    void forget();

    /** How many bytes the last call compressed afresh. */
    size_t getFreshBytes() const { return freshBytes; }

    struct Piece
    {
        size_t offset = 0, size = 0;
        bool last = false, fresh = true, ok = false;
        std::string deflated;
        unsigned long adler = 0;
    };

private:
    const int level;
    const size_t pieceSize;
    const int maxThreads;
    std::vector<Piece> kept;
    size_t keptSize = 0, freshBytes = 0;

    JUCE_DECLARE_NON_COPYABLE (ParallelDeflate)
};

} // namespace kestro
