#include "ProgramDriver.h"
#include "account/AuthSessionController.h"
#include "backend/installer/HelperLifecycle.h"
#include "platform/DisplayServer.h"
#include "platform/LocalServiceManager.h"
#include "platform/ProcessIdentity.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <cstdio>

namespace kestro::test
{
namespace
{
    // JUCE may map an unnamed helper window first; the main window is the one named after the program.
    const juce::String mainWindowName ("^Kestro Installer$");
} // namespace

ProgramDriver::ProgramDriver (const juce::File& sb, const juce::String& site, const juce::String& suite)
    : sandbox (sb),
      siteUrl (site),
      shots (picturesFolder ("walks/" + suite)),
      trace (sb.getChildFile ("trace.txt"))
{
}

ProgramDriver::~ProgramDriver()
{
    if (process.isRunning())
        process.terminate (5000);
}

juce::File ProgramDriver::executable()
{
    return juce::File (KESTRO_BIN_DIR).getChildFile ("Kestro Installer");
}

juce::Result ProgramDriver::start (const juce::StringArray& extraArguments)
{
    Subprocess::Options options;
    options.arguments.add (executable().getFullPathName());
    options.arguments.addArray (extraArguments);
    options.environmentSet.set ("KESTRO_SANDBOX", sandbox.getFullPathName());
    options.environmentSet.set ("KESTRO_SITE_URL", siteUrl);
    options.environmentSet.set ("KESTRO_TEST_TRACE", trace.getFile().getFullPathName());
    options.environmentSet.addArray (environment);
    options.outputFile = sandbox.getChildFile ("program-output.txt");
    windowId = {};
    return process.start (options);
}

juce::String ProgramDriver::runTool (const juce::StringArray& arguments, int timeoutMs)
{
    // Started by posix_spawn, never by fork: a forked child of this many-threaded test allocates
    // before its exec, and under the address sanitizer (whose allocator takes no care of fork)
    // it could wait for ever on a lock another thread held at the fork, until the timeout.
    const auto tool = findOnPath (arguments[0]);

    if (tool == juce::File())
        return {};

    auto toolArguments = arguments;
    toolArguments.set (0, tool.getFullPathName());

    // A tool that hangs on a loaded X server must not hang the test; its errors are not its answer.
    const auto run = Subprocess::run (toolArguments, timeoutMs, false);
    return run.ended ? run.output.trim() : juce::String();
}

juce::File ProgramDriver::findOnPath (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
        if (const auto candidate = juce::File (folder).getChildFile (name); folder.startsWithChar ('/') && candidate.existsAsFile())
            return candidate;

    return {};
}

bool ProgramDriver::waitForWindow (int timeoutMs)
{
    return pumpUntil ([this]
                      {
                          if (! process.isRunning())
                              return true;

                          windowId = findVisibleWindow (mainWindowName, process.getPid());
                          return windowId.isNotEmpty(); },
                      timeoutMs)
           && windowId.isNotEmpty();
}

juce::Rectangle<int> ProgramDriver::getWindowGeometry() const
{
    return windowGeometry (windowId);
}

bool ProgramDriver::windowAnswers() const
{
    if (windowId.isNotEmpty() && ! windowGeometry (windowId).isEmpty())
        return true;

    windowId = findVisibleWindow (mainWindowName, process.getPid());
    return windowId.isNotEmpty() && ! windowGeometry (windowId).isEmpty();
}

juce::String ProgramDriver::findVisibleWindow (const juce::String& namePattern, int pid)
{
    juce::StringArray arguments { "xdotool", "search", "--onlyvisible" };

    // Another program of the same name may still be on the shared screen: all conditions must hold.
    if (pid > 0)
        arguments.addArray ({ "--all", "--pid", juce::String (pid) });

    // The pattern comes last: xdotool reads what follows it as its next command.
    arguments.addArray ({ "--name", namePattern });
    return juce::StringArray::fromLines (runTool (arguments))[0].trim();
}

juce::Rectangle<int> ProgramDriver::windowGeometry (const juce::String& id)
{
    // "X=..", "Y=..", "WIDTH=..", "HEIGHT=.." lines.
    const auto lines = juce::StringArray::fromLines (runTool ({ "xdotool", "getwindowgeometry", "--shell", id }));
    juce::StringPairArray values;

    for (const auto& line : lines)
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

bool ProgramDriver::waitForTrace (const juce::String& linePrefix, int timeoutMs, int skip) const
{
    return pumpUntil ([&]
                      { return countTrace (linePrefix) > skip; },
                      timeoutMs);
}

void ProgramDriver::click (juce::Point<int> p) const
{
    // The pointer arrives first and the program sees it there, as when a person clicks.
    runTool ({ "xdotool", "mousemove", "--window", windowId, juce::String (p.x), juce::String (p.y) });
    pumpFor (250);
    runTool ({ "xdotool", "click", "1" });
    pumpFor (250);
}

bool ProgramDriver::clickAndWaitForTrace (juce::Point<int> p, const juce::String& linePrefix, int timeoutMs) const
{
    // Counted before the click: a line the click causes may be written before click() returns.
    const auto before = countTrace (linePrefix);
    click (p);
    return waitForTrace (linePrefix, timeoutMs, before);
}

bool ProgramDriver::clickAndWaitToShow (juce::Point<int> p, const juce::String& shotName, const std::function<bool (const juce::Image&)>& shows, int timeoutMs) const
{
    click (p);
    const auto image = shotWhen (shotName, shows, timeoutMs);
    return image.isValid() && shows (image);
}

void ProgramDriver::type (const juce::String& text) const
{
    runTool ({ "xdotool", "type", "--delay", "20", text });
    pumpFor (100);
}

void ProgramDriver::key (const juce::String& keyName) const
{
    runTool ({ "xdotool", "key", keyName });
    pumpFor (100);
}

juce::File ProgramDriver::shotFile (const juce::String& name) const
{
    return shots.getChildFile (name + ".png");
}

juce::Image ProgramDriver::shot (const juce::String& name) const
{
    const auto file = shotFile (name);
    juce::Image image;

    // Once more when the X tool gave up.
    for (int attempt = 0; attempt < 2 && ! image.isValid(); ++attempt)
    {
        file.deleteFile();

        // Asked for a window the X server no longer knows, import waits for a click instead,
        // holding the pointer: it is only ever given a window that answers.
        if (! windowAnswers())
            break;

        runTool ({ "import", "-window", windowId, file.getFullPathName() }, 20000);
        image = juce::ImageFileFormat::loadFrom (file);
    }

    return image;
}

juce::Image ProgramDriver::shotWhen (const juce::String& name, const std::function<bool (const juce::Image&)>& shows, int timeoutMs) const
{
    juce::Image image;
    pumpUntil ([&]
               {
                   image = shot (name);
                   return image.isValid() && shows (image); },
               timeoutMs);
    return image;
}

int ProgramDriver::quitWith (int signalNumber, int timeoutMs)
{
    // To the program alone, as a desktop's log-off or a `kill` would send it; sent from here,
    // with no tool to start on a loaded machine. The child is not reaped yet, so its pid is still its own.
    const auto pid = process.getPid();
    kestro::platform::ProcessIdentity::signal (pid, kestro::platform::ProcessIdentity::startTimeOf (pid), signalNumber);

    if (! process.waitForExit (timeoutMs))
    {
        // Each thread's state and where in the kernel it waits, for whoever reads the failure.
        juce::String threads;

        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
            threads << task.getFileName() << " " << task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (") ", false, false).upToFirstOccurrenceOf (" ", false, false)
                    << " " << task.getChildFile ("wchan").loadFileAsString() << "\n";

        std::fprintf (stderr, "the program did not end within %d ms of signal %d; its threads (id, state, kernel wait):\n%s", timeoutMs, signalNumber, threads.toRawUTF8());
        return -1;
    }

    return process.getExitCode();
}

int ProgramDriver::closeWindow (int timeoutMs)
{
    // No window manager on the test's X server: the test sends what one sends.
    if (! kestro::platform::DisplayServer::askToClose ((unsigned long) windowId.getLargeIntValue()))
        return -1;

    if (! process.waitForExit (timeoutMs))
        return -1;

    return process.getExitCode();
}

void ProgramDriver::stopService()
{
    using kestro::platform::ServiceManager;
    kestro::platform::LocalServiceManager manager;
    ServiceManager::Status status;

    if (manager.stop (backend::installer::HelperLifecycle::serviceName, status) == ServiceManager::ok)
        pumpUntil ([&]
                   { return manager.query (backend::installer::HelperLifecycle::serviceName, status) != ServiceManager::ok
                            || status.state == ServiceManager::State::stopped; },
                   10000);
}

bool ProgramDriver::storeSignIn (const juce::var& issuedTokens)
{
    licensing::TokenPair tokens;
    tokens.fromVar (issuedTokens);
    licensing::AuthSessionController session (tokens);
    auto lock = session.lockSession (5000);
    return lock.isHeld() && session.saveSession (true);
}
} // namespace kestro::test
