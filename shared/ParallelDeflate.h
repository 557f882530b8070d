#pragma once

#include <juce_core/juce_core.h>

namespace kestro
{

/**
    Compresses bytes into one zlib stream (header, deflate data, Adler-32), the format any zlib
    reader takes, in pieces compressed at once on several threads.

    Each piece is deflated on its own, primed with the 32 KiB before it (so it compresses nearly
    as well as one stream would) and ended on a byte boundary; the pieces' deflate data are
    joined in order and their checksums combined. The bytes depend only on the input, the level
    and the piece size, never on the threads' timing.
*/
class ParallelDeflate
{
public:
    static constexpr size_t defaultPieceSize = 1u << 20;

    /** The zlib stream of the bytes; empty only when zlib can't start (out of memory). */
    static juce::MemoryBlock compress (const void* data, size_t size, int level, size_t pieceSize = defaultPieceSize, int maxThreads = 4);
};

} // namespace kestro
