#pragma once

namespace kestro::platform
{
/** Ties this process's life to the process that started it. */
struct ParentWatch
{
    /** From now on this process is killed when its parent ends, however it ends (a helper whose
        own loop may be stuck can't be relied on to notice). False when the parent had already
        ended by the time the tie was made. */
    static bool endWithParent();

    /** The same for a process told its parent's id: also false when that parent ended before
        this process could look (it was handed on to another parent, which the check above
        would take for its own). */
    static bool endWithParent (int parentPid);
};
} // namespace kestro::platform
