#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kestro::platform
{
/** What a service program needs of the machine around it: how it was started,
        the stop request (SIGTERM, SIGINT, and in console mode a line on standard
        input), and the state it reports to whoever started it.
    */
class ServiceHost
{
public:
    enum class Mode
    {
        console, // first argument exactly "console"
        localManager, // started by our own service manager
        systemd, // started by systemd with a notify socket
        notAService // none of these: the program refuses to run
    };

    enum class State
    {
        startPending,
        running,
        stopPending,
        stopped
    };

    /** The mode from the arguments (argv[1] first) and the environment. */
    static Mode detectMode (const juce::StringArray& arguments);

    /** Call first in main, before any thread exists: blocks SIGTERM and SIGINT in
            every thread (a watcher takes them) and ignores SIGPIPE.
        */
    static void prepareProcessSignals();

    /** Call early in main: the file-creation mask becomes 022 and the soft limit of open
            files the system's default of 1024 (the toolkit raises it at start), whatever
            the starter gave. The installers this process runs inherit both.
        */
    static void prepareProcessDefaults();

    /** The soft limit of open files a program gets by default (kernel and systemd). */
    static constexpr int defaultOpenFileLimit = 1024;

    /** This process's id. */
    static int processId();

    explicit ServiceHost (Mode mode);
    ~ServiceHost();

    /** Starts the watcher thread. onStop is called on it once, for the first
            SIGTERM or SIGINT, or in console mode for the first full line on standard
            input. End of standard input only ends the watching of standard input.
        */
    bool startStopWatcher (std::function<void()> onStop);

    /** Tells whoever started the service about its state (nothing in console mode). */
    void reportStatus (State state);

    Mode getMode() const noexcept { return mode; }

private:
    struct Watcher;

    Mode mode;
    std::unique_ptr<Watcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (ServiceHost)
};
} // namespace kestro::platform
