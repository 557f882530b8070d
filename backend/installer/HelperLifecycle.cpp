/*
 * Puts a background service on this machine, starts it and reports whether it is there and
 * running. install places the executable and registers it through installService, which ends by
 * calling startService; ensureRunning then starts a registered service that is not running, but
 * does not install one. Each of these operations makes its own ServiceManager, connects it and
 * then works on the service by name, so no service state is cached between calls. The manager
 * answers with codes numbered like Windows errors, which describeLastError turns into readable
 * text.
 */
#include "backend/installer/HelperLifecycle.h"

#include "platform/AtomicFile.h"
#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/ServiceManager.h"
#include "shared/ProductFolders.h"

namespace backend::installer
{
using kestro::platform::ServiceManager;

// An existing installation is found by this name, so a changed name would no longer match the
// service already registered.
const char* const HelperLifecycle::serviceName = "KestroCorvane";
const char* const HelperLifecycle::displayName = "Kestro Corvane Service";
const char* const HelperLifecycle::description = "Provides privileged installation capabilities for Kestro products";
const char* const HelperLifecycle::executableName = "com.kestro.Corvane.exe";

namespace
{
    // 50 polls, 100 ms apart, give the old service about 5 seconds to stop before it is removed
    // anyway.
    constexpr int stopPollCount = 50;
    constexpr int stopPollIntervalMs = 100;
    constexpr int startSettleMs = 500;
    constexpr int startPollIntervalMs = 10;

    /** What follows the access-denied text when registering is refused: only root registers the
            service, and it serves only root and the members of the users' group. */
    juce::String setUpParagraph()
    {
        return "An administrator sets this computer up once: creates the group \""
               + kestro::platform::FileAccess::grantGroupName()
               + "\", adds each user who installs products to it, and runs this application as root, which installs the "
                 "service (see \"Setting up a Linux machine\" in this app's README).";
    }

    /** The service reports RUNNING once its socket accepts: waited for until it does, until it
            has gone, or for the settle time at most. */
    void waitUntilStarted (const ServiceManager& manager, ServiceManager::Status status)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) startSettleMs;

        while (status.state != ServiceManager::State::running && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::Thread::sleep (startPollIntervalMs);

            if (manager.query (HelperLifecycle::serviceName, status) != ServiceManager::ok || status.state == ServiceManager::State::stopped)
                return;
        }
    }

    juce::File programFolderExecutable()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
            .getSiblingFile (HelperLifecycle::executableName);
    }

    /** The state folder is written by the unprivileged program, so it belongs to the
            users' group; the service's program folder never does. */
    void prepareStateFolder()
    {
        const auto stateFolder = HelperLifecycle::getCommonAppDataFolder ("Kestro Installer");

        if (stateFolder == juce::File() || stateFolder.isDirectory())
            return;

        // Failures here are logged and not returned, so installing the service goes on without a
        // state folder.
        if (const auto made = kestro::platform::createFolderTree (stateFolder, 0755); made.failed())
        {
            juce::Logger::writeToLog ("Could not create the state folder: " + made.getErrorMessage());
            return;
        }

        const auto group = kestro::platform::FileAccess::grantGroupName();

        // In mode 02775 the leading 2 is the set-group-ID bit: what is created inside takes the
        // folder's group, so files from one user stay in the shared group.
        if (! kestro::platform::FileAccess::shareFolderWithGroup (stateFolder, group, 02775) && ! kestro::platform::Folders::isSandboxed())
            juce::Logger::writeToLog ("The group \"" + group + "\" was not found: users cannot save state in " + stateFolder.getFullPathName());
    }
} // namespace

WindowsErrorInfo describeLastError (int code)
{
    // The code is passed through unchanged, so callers can compare info.code and use the message
    // just for display. A number not listed, such as 1053, becomes "Windows error 1053".
    switch (code)
    {
        case 2:
            return { code, "The system cannot find the file specified (Error 2)" };
        case 3:
            return { code, "The system cannot find the path specified (Error 3)" };
        case 5:
            return { code, "Access denied (Error 5). Administrator privileges are required." };
        case 6:
            return { code, "An invalid handle was specified (Error 6)" };
        case 8:
            return { code, "Not enough memory is available (Error 8)" };
        case 87:
            return { code, "An invalid parameter was specified (Error 87)" };
        case 1056:
            return { code, "The service is already running (Error 1056)" };
        case 1060:
            return { code, "The specified service does not exist (Error 1060)" };
        case 1062:
            return { code, "The service has not been started (Error 1062)" };
        case 1072:
            return { code, "The service has been marked for deletion (Error 1072)" };
        default:
            return { code, "Windows error " + juce::String (code) };
    }
}

//==============================================================================
HelperLifecycle::HelperLifecycle() : HelperLifecycle (programFolderExecutable()) {}

HelperLifecycle::HelperLifecycle (const juce::File& source)
    : HelperLifecycle (source, []
                       { return ServiceManager::createForThisMachine(); })
{
}

// The factory is called afresh in each operation and must not return null, as the result is
// dereferenced at once.
HelperLifecycle::HelperLifecycle (const juce::File& source, ManagerFactory factory)
    : sourceExecutable (source), makeManager (std::move (factory))
{
}

juce::File HelperLifecycle::getServiceExecutableFile()
{
    const auto folder = kestro::install::installerFolder (kestro::platform::FolderKind::programFiles);
    return folder == juce::File() ? juce::File() : folder.getChildFile (executableName);
}

juce::File HelperLifecycle::getCommonAppDataFolder (const juce::String& name)
{
    const auto maker = kestro::install::makerFolder (kestro::platform::FolderKind::commonAppData);
    return maker == juce::File() ? juce::File() : maker.getChildFile (name);
}

// True needs both the registration and the executable on disk. If either is missing, install goes
// through the whole installation again. A manager that cannot be reached also counts as not
// installed.
bool HelperLifecycle::isServiceInstalled() const
{
    const auto managerObject = makeManager();
    auto& manager = *managerObject;

    if (manager.connect (ServiceManager::Access::read) != ServiceManager::ok
        || manager.open (serviceName, ServiceManager::Rights::query) != ServiceManager::ok)
        return false;

    const auto copy = getServiceExecutableFile();
    return copy != juce::File() && copy.existsAsFile();
}

// The && chain stops at the first failed step, so status is looked at only after a successful
// query. A service still starting counts as not running.
bool HelperLifecycle::isServiceRunning() const
{
    const auto managerObject = makeManager();
    auto& manager = *managerObject;
    ServiceManager::Status status;

    return manager.connect (ServiceManager::Access::read) == ServiceManager::ok
           && manager.open (serviceName, ServiceManager::Rights::query) == ServiceManager::ok
           && manager.query (serviceName, status) == ServiceManager::ok
           && status.state == ServiceManager::State::running;
}

// Ok means the start was accepted or the service was already running, not that it has reached the
// running state: the wait that follows gives up silently after its settle time.
juce::Result HelperLifecycle::startService() const
{
    const auto managerObject = makeManager();
    auto& manager = *managerObject;

    if (const auto error = manager.connect (ServiceManager::Access::read); error != ServiceManager::ok)
        return juce::Result::fail ("Failed to open Service Control Manager. " + describeLastError (error).message);

    if (const auto error = manager.open (serviceName, ServiceManager::Rights::start); error != ServiceManager::ok)
    {
        const auto info = describeLastError (error);

        if (info.code == ServiceManager::serviceDoesNotExist)
            return juce::Result::fail ("Service is not installed. " + info.message);

        return juce::Result::fail ("Failed to open service. " + info.message);
    }

    ServiceManager::Status status;
    const auto info = describeLastError (manager.start (serviceName, status));

    // For a service already running, a made-up startPending state is passed on, which makes the
    // wait query the real state instead of returning at once.
    if (info.code == ServiceManager::ok || info.code == ServiceManager::serviceAlreadyRunning)
    {
        // The start leaves the state of a service already running unread.
        waitUntilStarted (manager, info.code == ServiceManager::ok ? status : ServiceManager::Status { ServiceManager::State::startPending, 0 });
        return juce::Result::ok();
    }

    if (info.code == ServiceManager::fileNotFound)
        return juce::Result::fail ("Failed to start service: service executable not found at "
                                   + getServiceExecutableFile().getFullPathName() + ". " + info.message
                                   + " The service may need to be reinstalled.");

    return juce::Result::fail ("Failed to start service. " + info.message);
}

// The order matters: rights first, then files, then removing an old registration, then creating
// the new one and starting it. It does not ask whether the service is installed already, so a
// direct call replaces an existing one.
juce::Result HelperLifecycle::installService (const juce::File& source) const
{
    if (source.getFullPathName().isEmpty() || ! source.existsAsFile())
        return juce::Result::fail ("Service executable not found: " + source.getFullPathName());

    const auto managerObject = makeManager();
    auto& manager = *managerObject;

    // Asked before anything is placed, so an unprivileged run leaves no files behind.
    if (const auto error = manager.connect (ServiceManager::Access::create); error != ServiceManager::ok)
    {
        const auto info = describeLastError (error);

        if (info.code == ServiceManager::accessDenied)
            return juce::Result::fail (info.message + "\n\n" + setUpParagraph());

        return juce::Result::fail ("Failed to open Service Control Manager. " + info.message);
    }

    const auto target = getServiceExecutableFile();
    const auto targetFolder = target.getParentDirectory();

    if (target == juce::File() || ! targetFolder.isDirectory())
        if (const auto made = kestro::platform::createFolderTree (targetFolder, 0755); made.failed())
            return juce::Result::fail ("Failed to create service directory: " + made.getErrorMessage());

    // Replaced by rename: no half-written executable, and a running old copy is untouched.
    juce::MemoryBlock bytes;

    // The whole executable is read into memory first, then written with mode 0755, so that
    // everyone may run it but only its owner may change it.
    if (target == juce::File() || ! source.loadFileAsData (bytes)
        || kestro::platform::replaceFileAtomically (target, bytes, 0755).failed())
        return juce::Result::fail ("Failed to copy service executable to: " + target.getFullPathName());

    prepareStateFolder();

    // Opening succeeds when the name is registered already; that entry is stopped and removed so
    // that create does not meet its own name.
    if (manager.open (serviceName, ServiceManager::Rights::all) == ServiceManager::ok)
    {
        ServiceManager::Status status;
        manager.stop (serviceName, status);

        for (int i = 0; i < stopPollCount; ++i)
        {
            // Asked before sleeping, so a service already stopped costs no wait. A failed query
            // ends the wait as well.
            if (manager.query (serviceName, status) != ServiceManager::ok || status.state == ServiceManager::State::stopped)
                break;

            juce::Thread::sleep (stopPollIntervalMs);
        }

        manager.remove (serviceName);
    }

    ServiceManager::Config config;
    config.name = serviceName;
    config.displayName = displayName;
    // Quoted so that a path with spaces stays one argument.
    config.commandLine = target.getFullPathName().quoted();
    config.autoStart = true;
    config.errorControl = "normal";

    if (const auto error = manager.create (config); error != ServiceManager::ok)
        return juce::Result::fail ("Failed to create service. " + describeLastError (error).message);

    manager.setDescription (serviceName, description);
    // A failed start is returned as the result, but the files and the registration stay, so
    // ensureRunning can try again later.
    return startService();
}

//==============================================================================
bool HelperLifecycle::isInstalled() { return isServiceInstalled(); }

// Leaves an installed service as it is: the installed copy is not compared with sourceExecutable,
// so a different executable beside the program does not replace it here.
juce::Result HelperLifecycle::install()
{
    if (isServiceInstalled())
        return juce::Result::ok();

    // Without the executable beside the program there is nothing to install; ensureRunning
    // then reports the missing service.
    if (! sourceExecutable.existsAsFile())
        return juce::Result::ok();

    return installService (sourceExecutable);
}

// Expects install to have run. A start is attempted only for a service that is installed and not
// running, so repeated calls change nothing once it runs.
juce::Result HelperLifecycle::ensureRunning()
{
    if (! isServiceInstalled())
        return juce::Result::fail ("Corvane service is not installed");

    if (isServiceRunning())
        return juce::Result::ok();

    if (const auto started = startService(); started.failed())
        return juce::Result::fail ("Corvane service is installed but not running. Error: " + started.getErrorMessage());

    return juce::Result::ok();
}

// Does nothing to the service, so it keeps running and a later ensureRunning can return at once.
juce::Result HelperLifecycle::shutdown() { return juce::Result::ok(); }
} // namespace backend::installer
