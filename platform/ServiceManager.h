#pragma once

#include "platform/FileLock.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace kestro::platform
{

/** A small local service manager: a registry folder of service entries plus real,
    daemonised processes. It stands in for the system's service control manager, so
    every operation answers with the same error numbers callers already know
    (0 = success).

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

    /** Uses the registry in "<commonAppData>/Kestro Services": only root writes there. */
    ServiceManager();

    /** Uses another registry folder (tools and tests). */
    explicit ServiceManager (const juce::File& registryFolder);

    ~ServiceManager();

    static juce::File getDefaultRegistryFolder();

    const juce::File& getRegistryFolder() const noexcept { return registry; }

    int connect (Access) const;
    int open (const juce::String& name, Rights) const;

    int create (const Config&);
    int setDescription (const juce::String& name, const juce::String& description);
    int start (const juce::String& name, Status& result);
    int stop (const juce::String& name, Status& result);
    int query (const juce::String& name, Status& result) const;
    int queryConfig (const juce::String& name, Config& result) const;
    int remove (const juce::String& name);

    /** Starts every auto-start entry that is not running; returns the first error. */
    int startAutoStartServices();

    static bool isValidName (const juce::String& name);
    static juce::String stateName (State);

    /** The Windows-rule splitting of a stored command line into arguments. */
    static juce::StringArray splitCommandLine (const juce::String& commandLine);

private:
    juce::File registry;

    juce::File entryFile (const juce::String& name, const char* extension) const;
    bool readEntry (const juce::String& name, Config&) const;
    juce::Result writeEntry (const Config&) const;
    bool readRun (const juce::String& name, int& pid, juce::int64& startTime) const;
    bool isRunAlive (const juce::String& name, int& pid) const;
    void clearDeadRun (const juce::String& name) const;
    bool clearIfDeletedAndDead (const juce::String& name) const;
    int ensureRegistry() const;

    /** For a change to an existing entry: the caller must be privileged, and the entry is
        read under the registry's lock, which lock then holds. */
    int readEntryForChange (const juce::String& name, std::optional<FileLock>& lock, Config& config) const;
    int launch (const Config&, int& pid) const;

    JUCE_DECLARE_NON_COPYABLE (ServiceManager)
};

} // namespace kestro::platform
