#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kestro::platform
{

/** The machine's service manager as callers see it: registrations of services that run as
    root, started at boot and on request. Every operation answers with the error numbers
    of the system's service control manager that callers already know (0 = success).

    Privileged means euid 0, or, when KESTRO_SANDBOX is set, the sandbox owner.
    Unprivileged callers can query but not change anything.
*/
class ServiceManager
{
public:
    enum class Access
    {
        read,
        create
    };

    enum class Rights
    {
        query,
        start,
        stop,
        all
    };

    enum class State
    {
        stopped = 1,
        startPending = 2,
        stopPending = 3,
        running = 4
    };

    struct Config
    {
        juce::String name, displayName, description, commandLine;
        bool autoStart = true;
        juce::String errorControl { "normal" };
        juce::String account { "root" };
        bool deleted = false;
        juce::String sandbox, group; // the daemon's KESTRO_SANDBOX and KESTRO_GROUP, fixed at creation
    };

    struct Status
    {
        State state = State::stopped;
        int pid = 0;
    };

    enum Error
    {
        ok = 0,
        fileNotFound = 2,
        accessDenied = 5,
        invalidParameter = 87,
        serviceAlreadyRunning = 1056,
        serviceDoesNotExist = 1060,
        serviceNotActive = 1062,
        serviceMarkedForDelete = 1072,
        serviceExists = 1073,
        internalError = 1359
    };

    virtual ~ServiceManager() = default;

    /** Where systemd keeps its runtime state when it runs the machine. */
    static juce::File getSystemdProbe() { return juce::File ("/run/systemd/system"); }

    /** The one choice of manager: systemd's where it runs the machine (systemdProbe is a
        folder), our own local manager otherwise, and always in sandbox mode. */
    static std::unique_ptr<ServiceManager> createForThisMachine (const juce::File& systemdProbe = getSystemdProbe());

    /** "local" or "systemd". */
    virtual juce::String getKindName() const = 0;

    virtual int connect (Access) const = 0;
    virtual int open (const juce::String& name, Rights) const = 0;

    virtual int create (const Config&) = 0;
    virtual int setDescription (const juce::String& name, const juce::String& description) = 0;
    virtual int start (const juce::String& name, Status& result) = 0;
    virtual int stop (const juce::String& name, Status& result) = 0;
    virtual int query (const juce::String& name, Status& result) const = 0;
    virtual int queryConfig (const juce::String& name, Config& result) const = 0;
    virtual int remove (const juce::String& name) = 0;

    /** Starts every auto-start service that is not running; returns the first error. */
    virtual int startAutoStartServices() = 0;

    static bool isValidName (const juce::String& name);
    static juce::String stateName (State);

    /** The Windows-rule splitting of a stored command line into arguments. */
    static juce::StringArray splitCommandLine (const juce::String& commandLine);

protected:
    ServiceManager() = default;

    /** Root (or the sandbox owner) owns it and nobody else may write it. */
    static bool isWritableOnlyByOwner (const juce::File& path, bool folder);

    /** 0 when root may run the program the command line names: an absolute path to a
        regular executable that only root (or the sandbox owner) could have replaced;
        otherwise fileNotFound or accessDenied. */
    static int checkExecutable (const juce::StringArray& arguments);

    /** The daemon's sandbox and group are fixed when it is registered: unset ones come from
        the registering process, never from whoever starts it later. */
    static Config withInstallSettings (const Config&);

    JUCE_DECLARE_NON_COPYABLE (ServiceManager)
};

} // namespace kestro::platform
