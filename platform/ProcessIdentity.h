#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** One process named by its pid together with its start time, so that a pid the system
    has handed to another process since is never taken for it. */
struct ProcessIdentity
{
    /** The start time of a live (not zombie) process in clock ticks since boot, or -1. */
    static juce::int64 startTimeOf (int pid);

    /** Sends signalNumber to pid while it is still the process that started at startTime.
        Returns 0, or the errno of the failure (ESRCH when that process has gone). */
    static int signal (int pid, juce::int64 startTime, int signalNumber);

    /** This process's pid and start time. */
    static int ownPid();
    static juce::int64 ownStartTime();

    /** True while pid is a live process that started at startTime, runs as userId and runs a
        program of this process's name: another copy of this program, which only its user can
        have started. */
    static bool isProgramLikeThis (int pid, juce::int64 startTime, int userId);
};
} // namespace kestro::platform
