#pragma once

namespace kestro::platform
{
/** Turns the requests to stop that arrive as signals (SIGINT from a terminal, SIGTERM from a
    log-off, `kill` or a service manager) into a flag the message thread polls, so the program
    quits through its ordinary path instead of dying mid-write. */
struct QuitSignals
{
    /** Installs the handlers for SIGINT and SIGTERM, replacing any installed before. */
    static void install();

    /** Puts back the default actions. */
    static void uninstall();

    /** True once for every run of signals received since the last call. */
    static bool takePending();
};
} // namespace kestro::platform
