// com.kestro.Corvane: the privileged service. "console" runs it in the foreground;
// otherwise it must have been started by a service manager.

#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/SafeFs.h"
#include "platform/ServiceHost.h"
#include "service/NamedPipeService.h"
#include "shared/LogFile.h"
#include "shared/ProductFolders.h"

#include <cstdlib>
#include <iostream>

namespace
{
using backend::installer::NamedPipeService;
using kestro::platform::FolderKind;
using kestro::platform::ServiceHost;

using kestro::platform::SafeFs;

/** Where the log is and the folder the walk to its folder starts from. */
struct LogPlace
{
    juce::File file;
    juce::File walkFrom;
};

LogPlace logPlaceFor (ServiceHost::Mode mode)
{
    // The service's log lives in a folder of its own, never in a shared temporary one.
    const bool console = mode == ServiceHost::Mode::console;
    const auto base = kestro::platform::folder (console ? FolderKind::temp : FolderKind::serviceLogs);

    if (base == juce::File())
        return {};

    LogPlace place;
    place.file = kestro::install::serviceLogFile (console);

    // In a sandbox everything below the sandbox is its owner's to rename.
    if (const auto sandbox = kestro::platform::Folders::sandboxRoot(); sandbox != juce::File())
        place.walkFrom = sandbox;
    else
        place.walkFrom = console ? base : base.getParentDirectory();

    return place;
}

/** The service log rolls over at this size while the service runs. */
constexpr juce::int64 maxLogBytes = 8 * 1024 * 1024;

/** The log's folder, made when missing and opened by a no-follow walk; the log is then
    written and rolled over inside this very folder, so a folder on the way swapped for a
    link later (by a sandbox's owner) can't send it elsewhere. It must be this user's own;
    one others may write is closed to them first. */
SafeFs::Fd openLogFolder (const LogPlace& place, int mode, bool alwaysSetMode)
{
    const auto folder = place.file.getParentDirectory();
    SafeFs::Node rootNode;
    const auto rootFd = SafeFs::openRoot (place.walkFrom, rootNode);
    SafeFs::Location location;

    if (! rootFd.isValid() || ! rootNode.isDirectory
        || SafeFs::locateFrom (rootFd, place.walkFrom, folder, nullptr, location, true, mode).failed()
        || SafeFs::ensureFolder (location, mode, -1, -1).failed())
        return {};

    auto fd = SafeFs::openFolder (location);
    const auto node = SafeFs::nodeOf (fd);

    if (node.uid != kestro::platform::Identity::effectiveUserId())
        return {};

    if ((alwaysSetMode || node.isWritableByGroup() || node.isWritableByOthers()) && ! SafeFs::changeFolderMode (location, mode))
        return {};

    return fd;
}

void openLog (backend::LogFile& log, ServiceHost::Mode mode)
{
    const auto place = logPlaceFor (mode);

    if (place.file == juce::File())
        return;

    // The machine's service log folder is root's and closed to others.
    const bool console = mode == ServiceHost::Mode::console;

    if (auto folder = openLogFolder (place, console ? 0700 : 0750, ! console); folder.isValid())
        log.open (std::move (folder), place.file, maxLogBytes);
}

/** A handler that missed the stop still uses the server and the log: end here, before
    any destructor runs. */
int finish (NamedPipeService& server, backend::LogFile& log, int exitCode)
{
    if (! server.leftHandlersBehind())
        return exitCode;

    log.writeLine ("Ending the process with a handler still busy\n");
    std::cout.flush();
    std::cerr.flush();
    std::_Exit (exitCode);
}

bool configureServer (NamedPipeService& server, backend::LogFile& log)
{
    NamedPipeService::Settings settings;
    const auto result = NamedPipeService::settingsForThisMachine (settings);

    if (result.failed())
    {
        log.writeLine ("ERROR: " + result.getErrorMessage() + "\n");
        std::cerr << result.getErrorMessage() << std::endl;
        return false;
    }

    server.configure (settings);
    return true;
}

int runConsole (ServiceHost& host)
{
    std::cout << "Running Corvane in console mode..." << std::endl;

    // Kept until the process ends: connection threads may still write to it.
    static backend::LogFile log (0600);

    openLog (log, host.getMode());

    log.writeLine ("Console mode started\n");

    auto& server = NamedPipeService::getInstance();

    if (! configureServer (server, log))
        return 1;

    server.initialize (&log);
    std::cout << "Named pipe service initialized. Press Enter to stop..." << std::endl;

    if (! host.startStopWatcher ([&server]
                                 { server.stop(); }))
    {
        std::cerr << "Failed to watch for a stop request." << std::endl;
        return 1;
    }

    if (! server.start())
    {
        std::cerr << "Failed to start the service socket; see the log." << std::endl;
        return finish (server, log, 1);
    }

    std::cout << "Service stopped." << std::endl;
    return finish (server, log, 0);
}

int runService (ServiceHost& host)
{
    host.reportStatus (ServiceHost::State::startPending);

    static backend::LogFile log (0640);
    log.setEchoToStandardError (host.getMode() == ServiceHost::Mode::systemd);

    openLog (log, host.getMode());

    log.writeRaw ("\n=================================================\n");
    log.writeLine ("Corvane::ServiceMain() started\n");
    log.writeLine ("PID: " + juce::String (ServiceHost::processId()) + "\n");
    log.writeLine ("Time: " + juce::Time::getCurrentTime().toString (true, true, true, false) + "\n");

    auto& server = NamedPipeService::getInstance();

    if (! configureServer (server, log))
    {
        host.reportStatus (ServiceHost::State::stopped);
        return 1;
    }

    server.initialize (&log);
    log.writeLine ("Named pipe service initialized, starting server...\n");

    const bool watching = host.startStopWatcher ([&host, &server]
                                                 {
                                                         host.reportStatus (ServiceHost::State::stopPending);
                                                         server.stop(); });

    if (! watching)
    {
        host.reportStatus (ServiceHost::State::stopped);
        return 1;
    }

    // RUNNING only once the socket accepts, so a client that sees it can connect.
    const bool served = server.start ([&host, &log]
                                      {
                                          host.reportStatus (ServiceHost::State::running);
                                          log.writeLine ("Service status set to RUNNING\n"); });
    log.writeLine ("Named pipe service stopped\n");
    host.reportStatus (ServiceHost::State::stopped);
    log.writeLine ("Service stopped\n");
    return finish (server, log, served ? 0 : 1);
}
} // namespace

int main (int argc, char* argv[])
{
    ServiceHost::prepareProcessSignals();
    ServiceHost::prepareProcessDefaults();

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto mode = ServiceHost::detectMode (arguments);

    if (mode == ServiceHost::Mode::notAService)
    {
        std::cerr << "This program must be run as a Windows Service." << std::endl;
        std::cerr << "Use 'com.kestro.Corvane.exe console' for console mode testing." << std::endl;
        return 1;
    }

    if (const auto sandbox = kestro::platform::Folders::checkSandbox(); sandbox.failed())
    {
        std::cerr << sandbox.getErrorMessage() << std::endl;
        return 1;
    }

    ServiceHost host (mode);
    return mode == ServiceHost::Mode::console ? runConsole (host) : runService (host);
}
