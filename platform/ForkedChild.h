#pragma once

namespace kestro::platform
{
/** Children this process forked through code it does not own (the toolkit's child processes). */
struct ForkedChild
{
    /** The child the calling thread forked last that is still unreaped, or 0. */
    static int newestOfThisThread();

    /** True while pid is a child of this process still running this program's image, as a fork
        is until it starts its program. */
    static bool isStillThisProgram (int pid);

    /** Kills pid if it is a child of this process that never started its program: a sanitized
        build's allocator can leave such a fork waiting forever on a lock another thread held
        when it forked. True when it was killed. */
    static bool endIfItNeverStartedItsProgram (int pid);
};
} // namespace kestro::platform
