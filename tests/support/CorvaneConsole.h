#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kestro::test
{
class Subprocess;

/** The real service program in console mode inside the current sandbox, with a pipe on
        its standard input. Ready once a ping through the real client succeeds.
    */
class CorvaneConsole
{
public:
    CorvaneConsole();
    ~CorvaneConsole();

    /** Starts the program (extra environment optional) and waits until it answers a ping. */
    juce::Result start (const juce::StringPairArray& environment = {}, const juce::StringArray& arguments = { "console" }, bool waitForPing = true);

    /** Presses Enter; true when it printed "Service stopped." and exited with 0. */
    bool stopWithEnter (int timeoutMs = 30000);

    /** Ends its standard input. */
    void closeInput();

    /** Ends it at once (SIGKILL to its group). */
    void kill();

    /** Sends a signal to its process group. */
    void signal (int signalNumber);

    bool waitForExit (int timeoutMs);
    int getExitCode() const;
    bool isRunning() const;
    int getPid() const;

    juce::String getOutput() const;

    static juce::File program();
    static juce::File socketFile();

    /** The console log inside the sandbox. */
    static juce::File logFile();
    static juce::String logText();

private:
    std::unique_ptr<Subprocess> process;
    juce::File outputFile;
};
} // namespace kestro::test
