#pragma once

namespace kestro::platform
{
/** Turns the requests to stop that arrive as signals (SIGINT from a terminal, SIGTERM from a
    log-off, `kill` or a service manager) into a flag, so the program quits through its ordinary
    path instead of dying mid-write. The handler also makes a descriptor readable, so a loop can
    sleep until a signal comes instead of looking at the flag now and then (QuitSignalWatch). */
struct QuitSignals
{
    /** Installs the handlers for SIGINT and SIGTERM, replacing any installed before. */
    static void install();

    /** Puts back the default actions. */
    static void uninstall();

    /** True once for every run of signals received since the last call. */
    static bool takePending();

    /** Readable from a signal's arrival until takePending() is called; -1 before install() or
        when the system could give no descriptor. */
    static int readableWhenPending();
};
} // namespace kestro::platform
