#include "platform/ServiceManager.h"
#include "platform/AtomicFile.h"
#include "platform/DaemonLauncher.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/ProcessIdentity.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    const juce::Identifier nameKey ("name");
    const juce::Identifier displayNameKey ("displayName");
    const juce::Identifier descriptionKey ("description");
    const juce::Identifier commandLineKey ("commandLine");
    const juce::Identifier startTypeKey ("startType");
    const juce::Identifier errorControlKey ("errorControl");
    const juce::Identifier accountKey ("account");
    const juce::Identifier deletedKey ("deleted");
    const juce::Identifier sandboxKey ("sandbox");
    const juce::Identifier groupKey ("group");
    const juce::Identifier pidKey ("pid");
    const juce::Identifier startTimeKey ("startTime");
    const juce::Identifier stateKey ("state");

    constexpr int registryFileMode = 0644;

    void logSystemError (const char* what, int error)
    {
        juce::Logger::writeToLog (juce::String ("ServiceManager: ") + what + " failed: " + juce::String (strerror (error)) + " (" + juce::String (error) + ")");
    }

    juce::var readJson (const juce::File& file)
    {
        // Registry files are small; anything bigger is not ours.
        if (! file.existsAsFile() || file.getSize() > 65536)
            return {};

        auto parsed = juce::JSON::parse (file.loadFileAsString());
        return parsed.isObject() ? parsed : juce::var();
    }

    juce::Result writeJson (const juce::File& file, const juce::var& value)
    {
        const auto text = juce::JSON::toString (value);
        return replaceFileAtomically (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), registryFileMode);
    }

    /** Root, or the sandbox's owner when that is who runs the manager: root never
            believes or runs what another user could have written. */
    bool isOwnerTrusted (uid_t uid)
    {
        if (uid == 0)
            return true;

        return Folders::isSandboxed() && (int) uid == Folders::sandboxOwner() && uid == ::geteuid();
    }

    /** A registry entry is only believed when nobody but root (or the sandbox owner)
            could have written it or its folder. */
    bool isRegistryFileTrusted (const juce::File& path, bool folder)
    {
        struct stat st
        {
        };

        return lstat (path.getFullPathName().toRawUTF8(), &st) == 0 && (folder ? S_ISDIR (st.st_mode) : S_ISREG (st.st_mode))
               && isOwnerTrusted (st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    /** A root service must not run a file that someone else could replace: the file and
            every folder above it belong to root (or the sandbox owner) and are writable by
            nobody else. In sandbox mode the walk ends at the sandbox folder, which the
            program has checked already. */
    bool isExecutablePathTrusted (const juce::File& executable)
    {
        const auto sandbox = Folders::sandboxRoot();
        const bool insideSandbox = sandbox != juce::File() && executable.isAChildOf (sandbox);

        for (auto f = executable;; f = f.getParentDirectory())
        {
            if (insideSandbox && f == sandbox)
                return true;

            struct stat st
            {
            };
            if (lstat (f.getFullPathName().toRawUTF8(), &st) != 0)
                return false;

            if (S_ISLNK (st.st_mode) || ! isOwnerTrusted (st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return false;

            if (f.isRoot())
                return true;
        }
    }

    int errnoToError (int error)
    {
        switch (error)
        {
            case ENOENT:
            case ENOTDIR:
                return ServiceManager::fileNotFound;
            case EACCES:
            case EPERM:
            case ENOEXEC:
                return ServiceManager::accessDenied;
            default:
                logSystemError ("starting the service", error);
                return ServiceManager::internalError;
        }
    }
} // namespace

//==============================================================================
ServiceManager::ServiceManager() : ServiceManager (getDefaultRegistryFolder()) {}

ServiceManager::ServiceManager (const juce::File& registryFolder) : registry (registryFolder) {}

ServiceManager::~ServiceManager() = default;

juce::File ServiceManager::getDefaultRegistryFolder()
{
    const auto base = folder (FolderKind::commonAppData);
    // Beside the maker's folder, not in it: clients may write there through the service.
    return base == juce::File() ? juce::File() : base.getChildFile ("Kestro Services");
}

bool ServiceManager::isValidName (const juce::String& name)
{
    return name.length() >= 1 && name.length() <= 64
           && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-")
           && name != "." && name != "..";
}

juce::String ServiceManager::stateName (State state)
{
    switch (state)
    {
        case State::startPending:
            return "START_PENDING";
        case State::running:
            return "RUNNING";
        case State::stopPending:
            return "STOP_PENDING";
        case State::stopped:
            break;
    }

    return "STOPPED";
}

juce::StringArray ServiceManager::splitCommandLine (const juce::String& commandLine)
{
    juce::StringArray args;
    juce::String current;
    bool inArgument = false, quoted = false;
    auto p = commandLine.getCharPointer();

    while (! p.isEmpty())
    {
        auto c = p.getAndAdvance();

        if (! quoted && (c == ' ' || c == '\t'))
        {
            if (inArgument)
                args.add (current);

            current.clear();
            inArgument = false;
            continue;
        }

        inArgument = true;

        if (c == '\\')
        {
            int backslashes = 1;

            while (*p == '\\')
            {
                ++p;
                ++backslashes;
            }

            if (*p == '"')
            {
                current += juce::String::repeatedString ("\\", backslashes / 2);

                if (backslashes % 2 == 1)
                {
                    current += '"';
                    ++p;
                }
            }
            else
            {
                current += juce::String::repeatedString ("\\", backslashes);
            }

            continue;
        }

        if (c == '"')
        {
            if (quoted && *p == '"')
            {
                current += '"';
                ++p;
            }
            else
            {
                quoted = ! quoted;
            }

            continue;
        }

        current += c;
    }

    if (inArgument)
        args.add (current);

    return args;
}

//==============================================================================
juce::File ServiceManager::entryFile (const juce::String& name, const char* extension) const
{
    return registry.getChildFile (name + extension);
}

bool ServiceManager::readEntry (const juce::String& name, Config& config) const
{
    if (! isValidName (name))
        return false;

    if (! isRegistryFileTrusted (registry, true) || ! isRegistryFileTrusted (entryFile (name, ".json"), false))
        return false;

    const auto json = readJson (entryFile (name, ".json"));

    if (! json.isObject())
        return false;

    config.sandbox = json[sandboxKey].toString();
    config.group = json[groupKey].toString();
    config.name = json[nameKey].toString();
    config.displayName = json[displayNameKey].toString();
    config.description = json[descriptionKey].toString();
    config.commandLine = json[commandLineKey].toString();
    config.autoStart = json[startTypeKey].toString() != "demand";
    config.errorControl = json[errorControlKey].toString();
    config.account = json[accountKey].toString();
    config.deleted = (bool) json[deletedKey];
    return config.name == name;
}

juce::Result ServiceManager::writeEntry (const Config& config) const
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty (nameKey, config.name);
    obj->setProperty (displayNameKey, config.displayName);
    obj->setProperty (descriptionKey, config.description);
    obj->setProperty (commandLineKey, config.commandLine);
    obj->setProperty (startTypeKey, config.autoStart ? "auto" : "demand");
    obj->setProperty (errorControlKey, config.errorControl);
    obj->setProperty (accountKey, "root");
    obj->setProperty (deletedKey, config.deleted);
    obj->setProperty (sandboxKey, config.sandbox);
    obj->setProperty (groupKey, config.group);
    return writeJson (entryFile (config.name, ".json"), juce::var (obj));
}

bool ServiceManager::readRun (const juce::String& name, int& pid, juce::int64& startTime) const
{
    const auto json = readJson (entryFile (name, ".run"));

    if (! json.isObject())
        return false;

    pid = (int) json[pidKey];
    startTime = (juce::int64) json[startTimeKey];
    return pid > 0;
}

bool ServiceManager::isRunAlive (const juce::String& name, int& pid) const
{
    juce::int64 startTime = 0;

    if (! readRun (name, pid, startTime))
        return false;

    return startTime > 0 && ProcessIdentity::startTimeOf (pid) == startTime;
}

void ServiceManager::clearDeadRun (const juce::String& name) const
{
    int pid = 0;

    if (! isRunAlive (name, pid))
        entryFile (name, ".run").deleteFile();
}

bool ServiceManager::clearIfDeletedAndDead (const juce::String& name) const
{
    Config config;
    int pid = 0;

    if (! readEntry (name, config) || ! config.deleted || isRunAlive (name, pid))
        return false;

    entryFile (name, ".json").deleteFile();
    entryFile (name, ".run").deleteFile();
    entryFile (name, ".status").deleteFile();
    return true;
}

int ServiceManager::readEntryForChange (const juce::String& name, std::optional<FileLock>& lock, Config& config) const
{
    if (! Identity::isPrivileged())
        return accessDenied;

    lock.emplace (registry.getChildFile (".lock"), -1, registryFileMode);
    return lock->isLocked() && readEntry (name, config) ? ok : serviceDoesNotExist;
}

int ServiceManager::ensureRegistry() const
{
    if (registry == juce::File())
        return internalError;

    if (registry.isDirectory())
        return ok;

    const auto parent = registry.getParentDirectory();

    if (! parent.isDirectory() && ! parent.createDirectory())
        return internalError;

    if (::mkdir (registry.getFullPathName().toRawUTF8(), 0755) != 0 && errno != EEXIST)
    {
        logSystemError ("creating the service registry", errno);
        return internalError;
    }

    return ok;
}

//==============================================================================
int ServiceManager::connect (Access access) const
{
    if (access == Access::create && ! Identity::isPrivileged())
        return accessDenied;

    return ok;
}

int ServiceManager::open (const juce::String& name, Rights rights) const
{
    Config config;

    if (! readEntry (name, config) || config.deleted)
        return serviceDoesNotExist;

    if (rights != Rights::query && ! Identity::isPrivileged())
        return accessDenied;

    return ok;
}

int ServiceManager::create (const Config& wanted)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    if (! isValidName (wanted.name) || wanted.commandLine.trim().isEmpty())
        return invalidParameter;

    if (const auto error = ensureRegistry(); error != ok)
        return error;

    FileLock lock (registry.getChildFile (".lock"), -1, registryFileMode);

    if (! lock.isLocked())
        return internalError;

    clearIfDeletedAndDead (wanted.name);

    Config existing;

    if (readEntry (wanted.name, existing))
        return existing.deleted ? serviceMarkedForDelete : serviceExists;

    // A run record left by an entry removed outside the manager must not make the new one look alive.
    entryFile (wanted.name, ".run").deleteFile();
    entryFile (wanted.name, ".status").deleteFile();

    auto config = wanted;
    config.deleted = false;

    // The daemon's sandbox and group are fixed when it is installed.
    for (auto [value, variable] : { std::pair { &config.sandbox, "KESTRO_SANDBOX" }, std::pair { &config.group, "KESTRO_GROUP" } })
        if (value->isEmpty())
            if (const char* set = getenv (variable))
                *value = juce::String::fromUTF8 (set);

    if (const auto written = writeEntry (config); written.failed())
    {
        juce::Logger::writeToLog ("ServiceManager: " + written.getErrorMessage());
        return internalError;
    }

    return ok;
}

int ServiceManager::setDescription (const juce::String& name, const juce::String& description)
{
    std::optional<FileLock> lock;
    Config config;

    if (const auto error = readEntryForChange (name, lock, config); error != ok)
        return error;

    if (config.deleted)
        return serviceDoesNotExist;

    config.description = description;
    return writeEntry (config).wasOk() ? ok : internalError;
}

int ServiceManager::start (const juce::String& name, Status& result)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    Config config;

    if (! readEntry (name, config))
        return serviceDoesNotExist;

    FileLock lock (registry.getChildFile (".lock"), -1, registryFileMode);

    if (! lock.isLocked())
        return internalError;

    if (clearIfDeletedAndDead (name) || ! readEntry (name, config))
        return serviceDoesNotExist;

    if (config.deleted)
        return serviceMarkedForDelete;

    int pid = 0;

    if (isRunAlive (name, pid))
        return serviceAlreadyRunning;

    entryFile (name, ".run").deleteFile();
    entryFile (name, ".status").deleteFile();

    if (const auto error = launch (config, pid); error != ok)
        return error;

    auto* run = new juce::DynamicObject();
    run->setProperty (pidKey, pid);
    run->setProperty (startTimeKey, ProcessIdentity::startTimeOf (pid));

    if (const auto written = writeJson (entryFile (name, ".run"), juce::var (run)); written.failed())
        juce::Logger::writeToLog ("ServiceManager: " + written.getErrorMessage());

    result = { State::startPending, pid };
    return ok;
}

int ServiceManager::launch (const Config& config, int& pid) const
{
    const auto args = splitCommandLine (config.commandLine);

    if (args.isEmpty() || ! juce::File::isAbsolutePath (args[0]))
        return fileNotFound;

    const juce::File executable (args[0]);
    struct stat st
    {
    };

    if (stat (executable.getFullPathName().toRawUTF8(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? fileNotFound : accessDenied;

    if (! S_ISREG (st.st_mode) || (st.st_mode & S_IXUSR) == 0 || ! isExecutablePathTrusted (executable))
        return accessDenied;

    juce::StringArray environment { "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LANG=C.UTF-8",
                                    "KESTRO_SCM_SERVICE=" + config.name,
                                    "KESTRO_SCM_STATUS=" + entryFile (config.name, ".status").getFullPathName() };

    // From the entry, never from whoever asks for the start.
    if (config.sandbox.isNotEmpty())
        environment.add ("KESTRO_SANDBOX=" + config.sandbox);

    if (config.group.isNotEmpty())
        environment.add ("KESTRO_GROUP=" + config.group);

    const auto outcome = DaemonLauncher::launch (args, environment);

    if (outcome.failure.isNotEmpty())
    {
        juce::Logger::writeToLog ("ServiceManager: " + outcome.failure);
        return internalError;
    }

    if (outcome.execError != 0)
        return errnoToError (outcome.execError);

    pid = outcome.pid;
    return ok;
}

int ServiceManager::stop (const juce::String& name, Status& result)
{
    std::optional<FileLock> lock;
    Config config;

    if (const auto error = readEntryForChange (name, lock, config); error != ok)
        return error;

    int pid = 0;
    juce::int64 startTime = 0;

    if (! readRun (name, pid, startTime) || ProcessIdentity::startTimeOf (pid) != startTime)
    {
        entryFile (name, ".run").deleteFile();
        clearIfDeletedAndDead (name);
        return serviceNotActive;
    }

    if (const auto error = ProcessIdentity::signal (pid, startTime, SIGTERM); error != 0)
    {
        if (error == ESRCH)
        {
            entryFile (name, ".run").deleteFile();
            clearIfDeletedAndDead (name);
            return serviceNotActive;
        }

        logSystemError ("signalling the service", error);
        return internalError;
    }

    result = { State::stopPending, pid };
    return ok;
}

int ServiceManager::query (const juce::String& name, Status& result) const
{
    Config config;

    if (! readEntry (name, config))
        return serviceDoesNotExist;

    int pid = 0;

    if (! isRunAlive (name, pid))
    {
        // A removed entry whose process is gone no longer exists.
        if (config.deleted)
            return serviceDoesNotExist;

        result = { State::stopped, 0 };
        return ok;
    }

    result = { State::startPending, pid };
    const auto status = readJson (entryFile (name, ".status"));

    if (status.isObject() && (int) status[pidKey] == pid)
    {
        const auto reported = status[stateKey].toString();

        if (reported == "RUNNING")
            result.state = State::running;
        else if (reported == "STOP_PENDING" || reported == "STOPPED")
            result.state = State::stopPending; // a live process that says STOPPED is still ending
    }

    return ok;
}

int ServiceManager::queryConfig (const juce::String& name, Config& result) const
{
    Config config;

    if (! readEntry (name, config) || config.deleted)
        return serviceDoesNotExist;

    result = config;
    return ok;
}

int ServiceManager::remove (const juce::String& name)
{
    std::optional<FileLock> lock;
    Config config;

    if (const auto error = readEntryForChange (name, lock, config); error != ok)
        return error;

    if (config.deleted)
        return clearIfDeletedAndDead (name) ? serviceDoesNotExist : serviceMarkedForDelete;

    config.deleted = true;

    if (writeEntry (config).failed())
        return internalError;

    // A stopped service goes at once; a running one when its process has gone.
    clearIfDeletedAndDead (name);
    return ok;
}

int ServiceManager::startAutoStartServices()
{
    int firstError = ok;

    for (const auto& file : registry.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        Config config;
        Status status;

        if (! readEntry (file.getFileNameWithoutExtension(), config) || config.deleted || ! config.autoStart)
            continue;

        if (query (config.name, status) == ok && status.state != State::stopped)
            continue;

        if (const auto error = start (config.name, status); error != ok && firstError == ok)
            firstError = error;
    }

    return firstError;
}
} // namespace kestro::platform
