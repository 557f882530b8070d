/*
 * Maps service registrations onto unit files and systemctl calls. The unit file says whether a
 * service is registered and how, while systemctl show says whether it runs; the two can disagree,
 * because a removed service may still have a live process. Operations that change something check
 * privilege first, then read the file or the state, and only then act. Whenever a unit file is
 * written or deleted, a daemon-reload must follow, since systemd otherwise goes on with what it
 * loaded before. Nothing is cached, so each call sees the current file and state.
 */
#include "platform/SystemdServiceManager.h"

#include "platform/AtomicFile.h"
#include "platform/Identity.h"
#include "platform/Systemctl.h"
#include "platform/SystemdUnit.h"

namespace kestro::platform
{
namespace
{
    // Must carry no write bit for group or others: with 0664, readUnit would refuse the files this
    // class has written itself.
    constexpr int unitFileMode = 0644;

    juce::String unitName (const juce::String& name) { return name + ".service"; }

    ServiceManager::State stateFromActiveState (const juce::String& activeState)
    {
        // A unit that reloads its configuration still has its process, so it counts as running.
        if (activeState == "active" || activeState == "reloading")
            return ServiceManager::State::running;

        if (activeState == "activating")
            return ServiceManager::State::startPending;

        if (activeState == "deactivating")
            return ServiceManager::State::stopPending;

        return ServiceManager::State::stopped; // inactive, failed, maintenance
    }
} // namespace

SystemdServiceManager::SystemdServiceManager() : SystemdServiceManager (juce::File ("/etc/systemd/system")) {}

SystemdServiceManager::SystemdServiceManager (const juce::File& folder) : unitFolder (folder) {}

juce::File SystemdServiceManager::getUnitFile (const juce::String& name) const { return unitFolder.getChildFile (unitName (name)); }

int SystemdServiceManager::systemctl (const juce::StringArray& arguments)
{
    // Any failure becomes internalError for the caller, so the log line is the one place that
    // keeps the cause. An exit code of -1 there means that the run did not start or did not end in
    // time.
    const auto reply = Systemctl::run (arguments);

    if (reply.succeeded())
        return ok;

    juce::Logger::writeToLog ("ServiceManager: systemctl " + arguments.joinIntoString (" ") + " failed (exit "
                              + juce::String (reply.exitCode) + "): " + reply.output.trim());
    return internalError;
}

bool SystemdServiceManager::readUnit (const juce::String& name, Config& config) const
{
    // This only builds a path; the name is the first thing tested below, before the disk is
    // touched. The folder is checked as well as the file, because whoever can write to the folder
    // can replace the file.
    const auto file = getUnitFile (name);

    // Only a unit nobody but root could have written is believed.
    if (! isValidName (name) || ! isWritableOnlyByOwner (unitFolder, true) || ! isWritableOnlyByOwner (file, false)
        || file.getSize() > SystemdUnit::maxBytes)
        return false;

    // The name stored inside must match the file's name, so a unit copied to another file name is
    // not taken for a registration.
    return SystemdUnit::read (file.loadFileAsString(), config) && config.name == name;
}

int SystemdServiceManager::writeUnit (const Config& config) const
{
    juce::String text;

    if (const auto written = SystemdUnit::write (config, text); written.failed())
    {
        juce::Logger::writeToLog ("ServiceManager: " + written.getErrorMessage());
        return invalidParameter;
    }

    // The name goes into the path unchecked here, so callers must pass a valid one: create tests
    // it, and setDescription gets its config from readUnit.
    if (const auto replaced = replaceFileAtomically (getUnitFile (config.name), text.toRawUTF8(), text.getNumBytesAsUTF8(), unitFileMode);
        replaced.failed())
    {
        juce::Logger::writeToLog ("ServiceManager: " + replaced.getErrorMessage());
        return internalError;
    }

    return ok;
}

int SystemdServiceManager::showUnit (const juce::String& name, UnitState& unit) const
{
    // systemctl show also succeeds for a unit it does not know and reports it as inactive, so ok
    // with a stopped state does not prove that the service is registered.
    const auto reply = Systemctl::run ({ "show", "--property=LoadState,ActiveState,SubState,MainPID", "--", unitName (name) });

    if (! reply.succeeded())
    {
        juce::Logger::writeToLog ("ServiceManager: systemctl show " + unitName (name) + " failed (exit "
                                  + juce::String (reply.exitCode) + "): " + reply.output.trim());
        return internalError;
    }

    const auto properties = Systemctl::parseProperties (reply.output);
    const auto activeState = properties["ActiveState"];

    unit.status.state = stateFromActiveState (activeState);
    // With ActiveState=deactivating and MainPID=412 the result is stopPending, pid 412 and active
    // true. A stopped unit gets pid 0 whatever systemd reports.
    unit.status.pid = unit.status.state == State::stopped ? 0 : properties["MainPID"].getIntValue();
    unit.active = unit.status.state != State::stopped;
    return ok;
}

int SystemdServiceManager::showExisting (const juce::String& name, UnitState& unit) const
{
    if (const auto error = showUnit (name, unit); error != ok)
        return error;

    // A removed registration whose process is gone no longer exists.
    Config config;
    // Either sign is enough: a readable unit file, running or not, or a unit that is still active
    // without one.
    return readUnit (name, config) || unit.active ? ok : serviceDoesNotExist;
}

int SystemdServiceManager::missingUnitError (const juce::String& name) const
{
    UnitState unit;
    // When the state cannot be read, the answer is serviceDoesNotExist and the failure is only in
    // the log.
    return showUnit (name, unit) == ok && unit.active ? serviceMarkedForDelete : serviceDoesNotExist;
}

//==============================================================================
int SystemdServiceManager::connect (Access access) const
{
    return access == Access::create && ! Identity::isPrivileged() ? accessDenied : ok;
}

int SystemdServiceManager::open (const juce::String& name, Rights rights) const
{
    Config config;

    // Existence comes before rights, so an unprivileged caller asking for an unknown service gets
    // serviceDoesNotExist, not accessDenied.
    if (! readUnit (name, config))
        return serviceDoesNotExist;

    return rights != Rights::query && ! Identity::isPrivileged() ? accessDenied : ok;
}

int SystemdServiceManager::create (const Config& wanted)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    if (! isValidName (wanted.name) || wanted.commandLine.trim().isEmpty())
        return invalidParameter;

    if (! unitFolder.isDirectory())
    {
        juce::Logger::writeToLog ("ServiceManager: no unit folder at " + unitFolder.getFullPathName());
        return internalError;
    }

    // Any file of the name, ours or the administrator's, is a registration that exists.
    if (getUnitFile (wanted.name).exists())
        return serviceExists;

    UnitState unit;

    if (const auto error = showUnit (wanted.name, unit); error != ok)
        return error;

    // No file but an active unit means that the name still belongs to a running process; it can be
    // registered once that has ended.
    if (unit.active)
        return serviceMarkedForDelete;

    auto config = withInstallSettings (wanted);
    config.deleted = false;

    if (const auto error = writeUnit (config); error != ok)
        return error;

    // A registration systemd does not know yet is no registration: the file goes again.
    auto error = systemctl ({ "daemon-reload" });

    // Without autoStart the unit is loaded but not enabled: it can be started on request and stays
    // down at boot.
    if (error == ok && config.autoStart)
        error = systemctl ({ "enable", "--", unitName (config.name) });

    if (error != ok)
    {
        // The second reload makes systemd forget the deleted file. Its result is dropped on
        // purpose, so the caller gets the error that caused the rollback.
        getUnitFile (config.name).deleteFile();
        systemctl ({ "daemon-reload" });
    }

    return error;
}

int SystemdServiceManager::setDescription (const juce::String& name, const juce::String& description)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    Config config;

    if (! readUnit (name, config))
        return serviceDoesNotExist;

    // The whole unit is written again from the parsed config, so the other settings must survive
    // the round trip through SystemdUnit.
    config.description = description;

    if (const auto error = writeUnit (config); error != ok)
        return error;

    return systemctl ({ "daemon-reload" });
}

int SystemdServiceManager::start (const juce::String& name, Status& result)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    Config config;

    if (! readUnit (name, config))
        return missingUnitError (name);

    UnitState unit;

    if (const auto error = showUnit (name, unit); error != ok)
        return error;

    // A unit that is still stopping is not refused here; its start request goes on to systemd.
    if (unit.status.state == State::running || unit.status.state == State::startPending)
        return serviceAlreadyRunning;

    // The same refusals as the local manager's, with the same numbers, before systemd runs it as root.
    if (const auto error = checkExecutable (splitCommandLine (config.commandLine)); error != ok)
        return error;

    if (const auto error = systemctl ({ "start", "--", unitName (name) }); error != ok)
        return error;

    // The start has already succeeded, so a failing state query must not turn it into an error;
    // the caller then keeps this assumed state with pid 0.
    result = { State::startPending, 0 };

    if (showUnit (name, unit) == ok)
        result = unit.status;

    return ok;
}

int SystemdServiceManager::stop (const juce::String& name, Status& result)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    UnitState unit;

    // showExisting rather than readUnit, so that a service whose registration was removed while it
    // ran can still be stopped.
    if (const auto error = showExisting (name, unit); error != ok)
        return error;

    if (! unit.active)
        return serviceNotActive;

    // Asked, not waited for: callers poll the state, as with the local manager.
    if (const auto error = systemctl ({ "stop", "--no-block", "--", unitName (name) }); error != ok)
        return error;

    // The state is assumed, not read again, and the pid is the one seen before the request, so
    // callers can watch that process end.
    result = { State::stopPending, unit.status.pid };
    return ok;
}

int SystemdServiceManager::query (const juce::String& name, Status& result) const
{
    // An invalid name can have no registration, so it is answered before systemctl is run.
    if (! isValidName (name))
        return serviceDoesNotExist;

    UnitState unit;

    if (const auto error = showExisting (name, unit); error != ok)
        return error;

    result = unit.status;
    return ok;
}

int SystemdServiceManager::queryConfig (const juce::String& name, Config& result) const
{
    return readUnit (name, result) ? ok : serviceDoesNotExist;
}

int SystemdServiceManager::remove (const juce::String& name)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    Config config;

    if (! readUnit (name, config))
        return missingUnitError (name);

    // Disabling comes first, while the unit file still exists, and takes away the links that start
    // the service at boot. If it fails, the registration stays in place.
    if (const auto error = systemctl ({ "disable", "--", unitName (name) }); error != ok)
        return error;

    // A running service keeps running until it is stopped, as a deletion marks it on Windows.
    if (! getUnitFile (name).deleteFile())
        return internalError;

    // A process that is still running keeps the unit active after this, so query goes on reporting
    // it and create refuses the name until it ends.
    return systemctl ({ "daemon-reload" });
}
} // namespace kestro::platform
