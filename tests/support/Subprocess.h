#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kestro::test
{
/** A child program started with an explicit argv (no shell, no PATH search), its own process
        group, chosen environment changes, an optional stdin pipe and stdout/stderr captured to a file.
        The destructor ends the whole group and reaps the child. */
class Subprocess
{
public:
    struct Options
    {
        juce::StringArray arguments; // [0] is the absolute program path
        juce::StringPairArray environmentSet; // added to, or replacing, the inherited environment
        juce::StringArray environmentRemoved;
        bool stdinPipe = false; // else /dev/null
        juce::File outputFile; // stdout and stderr; empty = /dev/null
        bool errorsToOutput = true; // false: stderr goes to /dev/null, the file holds stdout alone
    };

    Subprocess();
    ~Subprocess();

    juce::Result start (const Options& options);

    bool isRunning() const;
    int getPid() const;

    /** Waits up to timeoutMs (negative = forever); true when the child has ended. */
    bool waitForExit (int timeoutMs);

    /** The exit code once ended: the code, or 128 + signal number. -1 while running. */
    int getExitCode() const;
    bool wasKilledBySignal() const;

    /** Writes to the child's stdin pipe. */
    bool writeToStdin (const juce::String& text);
    void closeStdin();

    /** Sends a signal (e.g. 15) to the child's process group. */
    void signalGroup (int signalNumber);

    /** SIGTERM to the group, SIGKILL after graceMs, then reap. */
    void terminate (int graceMs = 2000);

    /** What the child wrote so far (when an output file was given). */
    juce::String readOutput() const;

    struct Run
    {
        bool ended = false; // false when it did not start, or was stopped at its time-out
        int exitCode = -1;
        juce::String output; // stdout, with stderr unless left out
    };

    /** Runs a program to its end (ended after timeoutMs) and gives its exit code and output. */
    static Run run (const juce::StringArray& arguments, int timeoutMs = 20000, bool errorsToOutput = true);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (Subprocess)
};
} // namespace kestro::test
