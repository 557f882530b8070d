#pragma once

#include "support/ProgramTrace.h"
#include "support/Pump.h"
#include "support/Subprocess.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::test
{
/** The real program under the test's X server, driven as a user would drive it: found by its
    window title, clicked, typed into and photographed with the X tools, closed by a signal. Its
    screen trace (KESTRO_TEST_TRACE) tells which screen, message and dialog it shows. */
class ProgramDriver
{
public:
    /** The program in the build's bin folder, with its trace and output in the sandbox and its
        shots in the pictures' walks/<suite>/. */
    ProgramDriver (const juce::File& sandbox, const juce::String& siteUrl, const juce::String& suite);
    ~ProgramDriver();

    juce::Result start (const juce::StringArray& extraArguments = {});
    /** Sets a variable of the program's environment for the next start. */
    void setEnvironment (const juce::String& name, const juce::String& value) { environment.set (name, value); }

    /** Waits for the main window; false after timeoutMs. */
    bool waitForWindow (int timeoutMs = 20000);
    juce::String getWindowId() const { return windowId; }
    juce::Rectangle<int> getWindowGeometry() const;

    /** Waits until the trace holds a line (after the first `skip` matches) that starts with the text. */
    bool waitForTrace (const juce::String& linePrefix, int timeoutMs = 20000, int skip = 0) const;
    int countTrace (const juce::String& linePrefix) const { return trace.count (linePrefix); }
    juce::StringArray traceLines() const { return trace.lines(); }
    juce::String traceText() const { return trace.text(); }
    const ProgramTrace& getTrace() const noexcept { return trace; }

    void click (juce::Point<int> windowPoint) const;

    /** Clicks and waits until the program took the click: a new trace line that starts with the
        text (one more than before the click). False after timeoutMs. */
    bool clickAndWaitForTrace (juce::Point<int> windowPoint, const juce::String& linePrefix, int timeoutMs = 20000) const;

    /** Clicks and shoots until the picture shows the click's answer; the last picture is saved
        under the name. False when it never did within timeoutMs. */
    bool clickAndWaitToShow (juce::Point<int> windowPoint, const juce::String& shotName, const std::function<bool (const juce::Image&)>& shows, int timeoutMs = 20000) const;
    void type (const juce::String& text) const;
    void key (const juce::String& keyName) const;

    /** Saves the window as <shots>/<name>.png and reads it back. */
    juce::Image shot (const juce::String& name) const;
    juce::File shotFile (const juce::String& name) const;

    /** Shoots until the picture shows what the predicate looks for (the program may still be
        painting); the last picture either way. */
    juce::Image shotWhen (const juce::String& name, const std::function<bool (const juce::Image&)>& shows, int timeoutMs = 10000) const;

    /** Sends the signal and waits for the exit; the exit code, or -1 when it did not end (what
        its threads were doing then is printed). A killed program still ends only once its
        threads leave the kernel: a write to a disk that other work keeps busy can hold one for
        long, hence the kit's bound for what hangs only under load. */
    int quitWith (int signalNumber, int timeoutMs = kestro::test::hangMs);

    /** Closes the window as its title bar's close button does and waits for the exit; the exit
        code, or -1 when it did not end. */
    int closeWindow (int timeoutMs = 30000);

    bool isRunning() const { return process.isRunning(); }
    int getPid() const { return process.getPid(); }
    juce::String output() const { return process.readOutput(); }

    /** Runs an X tool (found on PATH) with the test's display; its standard output, or an
        empty text when it failed to start or did not end within timeoutMs. */
    static juce::String runTool (const juce::StringArray& arguments, int timeoutMs = 10000);
    static juce::File findOnPath (const juce::String& name);
    /** The first visible window whose name matches the pattern (and, given a process id, that
        the process made), or an empty text. */
    static juce::String findVisibleWindow (const juce::String& namePattern, int pid = 0);
    /** Where a window lies on the screen; empty when the X tool did not answer. */
    static juce::Rectangle<int> windowGeometry (const juce::String& id);

    static juce::File executable();

    /** Stops the service the program started in the sandbox: it outlives the program by design,
        so a test ends it. */
    static void stopService();

    /** Stores a sign-in as an earlier run leaves it, so the program starts signed in. */
    static bool storeSignIn (const juce::var& issuedTokens);

private:
    juce::File sandbox;
    juce::String siteUrl;
    juce::File shots;
    juce::StringPairArray environment;
    ProgramTrace trace;
    Subprocess process;
    // Found again when the X server no longer knows it.
    mutable juce::String windowId;

    bool windowAnswers() const;
};
} // namespace kestro::test
