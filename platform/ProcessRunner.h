#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace kestro::platform
{
/** Runs one program for the service: an absolute path and an explicit argv, no
        shell and no PATH search, the service's own environment, standard streams on
        /dev/null, every other descriptor closed, default signal handling and its own
        process group. Waits are timed; a stop ends the whole group.
    */
class ProcessRunner
{
public:
    ProcessRunner();

    /** Ends the group and reaps the child when it is still running. */
    ~ProcessRunner();

    /** Where the program starts and what it inherits. */
    struct Launch
    {
        juce::File workingFolder; // empty: the caller's
        juce::StringArray environment; // "NAME=value" lines, used when replaceEnvironment
        bool replaceEnvironment = false;
        int outputDescriptor = -1; // when set, standard output and error go here instead of /dev/null

        /** The program and everything it starts in its group end with the thread that
                started it, or with this process, even when that is killed: a guard, the
                group's leader, waits for the program, passes on its exit code, and kills
                the group when its parent goes. */
        bool endsWithCaller = false;
    };

    /** Starts the program; argv[0] may differ from the file that runs. Returns 0 or
            the errno of the failure.
        */
    int start (const juce::File& executable, const juce::StringArray& argv, const Launch& launch);
    int start (const juce::File& executable, const juce::StringArray& argv) { return start (executable, argv, Launch()); }

    enum class WaitResult
    {
        exited,
        timedOut,
        interrupted // abandon became true; the process still runs
    };

    /** Waits up to timeoutMs (0xFFFFFFFF: no limit). A terminate request is carried
            out here: SIGKILL follows SIGTERM after the grace time. When abandon is given
            and becomes true, the wait returns within about 100 ms.
        */
    WaitResult waitForExit (juce::uint32 timeoutMs, const std::atomic<bool>* abandon = nullptr);

    /** Sends SIGTERM to the group and starts the grace time; returns at once. Safe
            from any thread while another one waits.
        */
    void requestTerminate();

    /** SIGTERM to the group, SIGKILL after graceMs, then reaps. */
    void terminateAndReap (int graceMs = killGraceMs);

    /** The exit code once reaped: the program's own, 1 after death by a signal or a
            failed wait, 1 before the end.
        */
    int getExitCode() const noexcept { return exitCode.load(); }

    bool hasExited() const noexcept { return reaped.load(); }
    int getProcessId() const noexcept { return pid; }

    static constexpr int killGraceMs = 2000;

private:
    int startGuarded (const char* path, char* const* args, char* const* environment, const char* folder, int outputDescriptor);
    bool reapIfExited (bool block);
    void signalGroup (int signalNumber);

    struct Impl;
    std::unique_ptr<Impl> impl;
    int pid = -1;
    std::atomic<int> exitCode { 1 };
    std::atomic<bool> reaped { false };

    JUCE_DECLARE_NON_COPYABLE (ProcessRunner)
};
} // namespace kestro::platform
