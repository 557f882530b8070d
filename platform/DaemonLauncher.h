#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** Starts a program as a daemon: through an intermediate child in a session of its own,
    so it is nobody's child and outlives the caller. It starts with exactly the given
    environment, default signal handling and no blocked signals, standard streams on
    /dev/null, no other descriptor, "/" as its folder and umask 022. argv[0] must be the
    absolute path of the program (no shell, no PATH search).
    */
struct DaemonLauncher
{
    struct Outcome
    {
        int pid = -1; // the daemon's pid when it runs the program
        int execError = 0; // the errno of a program that could not be run (the daemon has ended)
        juce::String failure; // set when no daemon could be made at all
    };

    static Outcome launch (const juce::StringArray& argv, const juce::StringArray& environment);
};
} // namespace kestro::platform
