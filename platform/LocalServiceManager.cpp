/*
 * Keeps services as files in one registry folder: a .json entry, a .run record of the launched
 * process and a .status file whose path is passed to the service in its environment. Whether a
 * service is alive is not stored but worked out by comparing the recorded process id and start
 * time with the process that now has that id. Changing an entry, launching and signalling need
 * privilege and happen under the folder's .lock file, while queries take no lock. Removal first
 * marks the entry deleted, and its files go once no live process is recorded for it.
 */
#include "platform/LocalServiceManager.h"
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

    // A missing, oversized or unparsable file and JSON that is not an object all give a void
    // value, so callers need only test isObject().
    juce::var readJson (const juce::File& file)
    {
        // Registry files are small; anything bigger is not ours.
        if (! file.existsAsFile() || file.getSize() > 65536)
            return {};

        auto parsed = juce::JSON::parse (file.loadFileAsString());
        return parsed.isObject() ? parsed : juce::var();
    }

    // Queries read without the lock, so a file is replaced as a whole, not rewritten in place.
    juce::Result writeJson (const juce::File& file, const juce::var& value)
    {
        const auto text = juce::JSON::toString (value);
        return replaceFileAtomically (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), registryFileMode);
    }

    // ENOEXEC, a file the kernel can't run, is reported like a missing permission. Errors without
    // a code of their own are logged here, as internalError alone would hide them.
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
LocalServiceManager::LocalServiceManager() : LocalServiceManager (getDefaultRegistryFolder()) {}

LocalServiceManager::LocalServiceManager (const juce::File& registryFolder) : registry (registryFolder) {}

LocalServiceManager::~LocalServiceManager() = default;

// Without a common data folder this is an empty File, which ensureRegistry() turns into
// internalError.
juce::File LocalServiceManager::getDefaultRegistryFolder()
{
    const auto base = folder (FolderKind::commonAppData);
    // Beside the maker's folder, not in it: clients may write there through the service.
    return base == juce::File() ? juce::File() : base.getChildFile ("Kestro Services");
}

//==============================================================================
juce::File LocalServiceManager::entryFile (const juce::String& name, const char* extension) const
{
    return registry.getChildFile (name + extension);
}

// A bad name, failed ownership checks, a missing or unreadable file and a name mismatch all give
// false, and most callers report that as a service that does not exist. An entry marked deleted
// still gives true, so callers must look at config.deleted themselves.
bool LocalServiceManager::readEntry (const juce::String& name, Config& config) const
{
    if (! isValidName (name))
        return false;

    // The entry decides what a privileged caller launches, so the folder and the file are both
    // checked before any content is read.
    if (! isWritableOnlyByOwner (registry, true) || ! isWritableOnlyByOwner (entryFile (name, ".json"), false))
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
    // Anything but "demand" counts as automatic start, a missing value included.
    config.autoStart = json[startTypeKey].toString() != "demand";
    config.errorControl = json[errorControlKey].toString();
    config.account = json[accountKey].toString();
    config.deleted = (bool) json[deletedKey];
    // An entry must carry the name it is filed under, so a copied or renamed file is not accepted.
    // config has already been filled in when this is false.
    return config.name == name;
}

juce::Result LocalServiceManager::writeEntry (const Config& config) const
{
    // Reference-counted: the juce::var built at the end takes it over, so nothing here deletes it.
    auto* obj = new juce::DynamicObject();
    obj->setProperty (nameKey, config.name);
    obj->setProperty (displayNameKey, config.displayName);
    obj->setProperty (descriptionKey, config.description);
    obj->setProperty (commandLineKey, config.commandLine);
    obj->setProperty (startTypeKey, config.autoStart ? "auto" : "demand");
    obj->setProperty (errorControlKey, config.errorControl);
    // The account in config is not used: each entry written here records root.
    obj->setProperty (accountKey, "root");
    obj->setProperty (deletedKey, config.deleted);
    obj->setProperty (sandboxKey, config.sandbox);
    obj->setProperty (groupKey, config.group);
    return writeJson (entryFile (config.name, ".json"), juce::var (obj));
}

// True says only that a record with a positive id exists; isRunAlive() decides whether it still
// means anything.
bool LocalServiceManager::readRun (const juce::String& name, int& pid, juce::int64& startTime) const
{
    const auto json = readJson (entryFile (name, ".run"));

    if (! json.isObject())
        return false;

    pid = (int) json[pidKey];
    startTime = (juce::int64) json[startTimeKey];
    return pid > 0;
}

bool LocalServiceManager::isRunAlive (const juce::String& name, int& pid) const
{
    juce::int64 startTime = 0;
    return isRunAlive (name, pid, startTime);
}

// Process ids are reused, so the id alone proves nothing. A record of process 4200 with start time
// 900 is dead if 4200 now belongs to a process with start time 1500. pid and startTime may be
// filled in even when the result is false.
bool LocalServiceManager::isRunAlive (const juce::String& name, int& pid, juce::int64& startTime) const
{
    if (! readRun (name, pid, startTime))
        return false;

    // A run whose start time could not be read (its process had already ended when it was
    // recorded) is no run: a gone process also reads as no start time.
    return startTime > 0 && ProcessIdentity::startTimeOf (pid) == startTime;
}

void LocalServiceManager::clearDeadRun (const juce::String& name) const
{
    int pid = 0;

    if (! isRunAlive (name, pid))
        entryFile (name, ".run").deleteFile();
}

// Finishes a removal that had to wait for the process to end. False covers an unreadable entry,
// one not marked deleted and one whose process still lives. The callers hold the registry lock, so
// no start can slip in between the test and the deletions.
bool LocalServiceManager::clearIfDeletedAndDead (const juce::String& name) const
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

// The lock sits in the caller's optional so that it outlasts this call and covers the caller's
// write too. Failing to get it gives the same serviceDoesNotExist as a missing entry. An entry
// marked deleted gives ok, and what that means is left to the caller.
int LocalServiceManager::readEntryForChange (const juce::String& name, std::optional<FileLock>& lock, Config& config) const
{
    if (! Identity::isPrivileged())
        return accessDenied;

    lock.emplace (registry.getChildFile (".lock"), -1, registryFileMode);
    return lock->isLocked() && readEntry (name, config) ? ok : serviceDoesNotExist;
}

int LocalServiceManager::ensureRegistry() const
{
    if (registry == juce::File())
        return internalError;

    if (registry.isDirectory())
        return ok;

    const auto parent = registry.getParentDirectory();

    if (! parent.isDirectory() && ! parent.createDirectory())
        return internalError;

    // EEXIST is accepted because another process may have made the folder since the test above.
    if (::mkdir (registry.getFullPathName().toRawUTF8(), 0755) != 0 && errno != EEXIST)
    {
        logSystemError ("creating the service registry", errno);
        return internalError;
    }

    return ok;
}

//==============================================================================
int LocalServiceManager::connect (Access access) const
{
    // The registry is not looked at, so connecting works even before the folder exists.
    if (access == Access::create && ! Identity::isPrivileged())
        return accessDenied;

    return ok;
}

// Nothing is kept open: later calls look the entry up again by name and check privilege again, so
// success here promises nothing about them.
int LocalServiceManager::open (const juce::String& name, Rights rights) const
{
    Config config;

    if (! readEntry (name, config) || config.deleted)
        return serviceDoesNotExist;

    if (rights != Rights::query && ! Identity::isPrivileged())
        return accessDenied;

    return ok;
}

int LocalServiceManager::create (const Config& wanted)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    if (! isValidName (wanted.name) || wanted.commandLine.trim().isEmpty())
        return invalidParameter;

    // Has to come before the lock, whose file lies inside the registry.
    if (const auto error = ensureRegistry(); error != ok)
        return error;

    FileLock lock (registry.getChildFile (".lock"), -1, registryFileMode);

    if (! lock.isLocked())
        return internalError;

    // Frees the name when an earlier service was removed while running and has ended since;
    // otherwise the check below would still answer serviceMarkedForDelete.
    clearIfDeletedAndDead (wanted.name);

    Config existing;

    if (readEntry (wanted.name, existing))
        return existing.deleted ? serviceMarkedForDelete : serviceExists;

    // A run record left by an entry removed outside the manager must not make the new one look alive.
    entryFile (wanted.name, ".run").deleteFile();
    entryFile (wanted.name, ".status").deleteFile();

    auto config = withInstallSettings (wanted);
    config.deleted = false;

    if (const auto written = writeEntry (config); written.failed())
    {
        juce::Logger::writeToLog ("ServiceManager: " + written.getErrorMessage());
        return internalError;
    }

    return ok;
}

int LocalServiceManager::setDescription (const juce::String& name, const juce::String& description)
{
    std::optional<FileLock> lock;
    Config config;

    if (const auto error = readEntryForChange (name, lock, config); error != ok)
        return error;

    if (config.deleted)
        return serviceDoesNotExist;

    // The other fields were just read under the lock, so rewriting the whole entry can't undo
    // someone else's change.
    config.description = description;
    return writeEntry (config).wasOk() ? ok : internalError;
}

// Success means only that a process was launched, hence startPending; query() tells later whether
// it reports itself as running.
int LocalServiceManager::start (const juce::String& name, Status& result)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    Config config;

    // Turns unknown names away before the lock file is touched. The entry is read again under the
    // lock because it may have changed or gone while this call waited, and only that second
    // reading is launched.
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

    // Cleared before the launch, not after it, so that a status the new process writes at once is
    // not lost.
    entryFile (name, ".run").deleteFile();
    entryFile (name, ".status").deleteFile();

    if (const auto error = launch (config, pid); error != ok)
        return error;

    auto* run = new juce::DynamicObject();
    run->setProperty (pidKey, pid);
    run->setProperty (startTimeKey, ProcessIdentity::startTimeOf (pid));

    // The process is already running by now, so a failed write is logged and the start still
    // counts as done.
    if (const auto written = writeJson (entryFile (name, ".run"), juce::var (run)); written.failed())
        juce::Logger::writeToLog ("ServiceManager: " + written.getErrorMessage());

    result = { State::startPending, pid };
    return ok;
}

// pid is set only when the result is ok.
int LocalServiceManager::launch (const Config& config, int& pid) const
{
    const auto args = splitCommandLine (config.commandLine);

    if (const auto error = checkExecutable (args); error != ok)
        return error;

    // Built from fixed values and the entry; nothing is copied from the environment of the calling
    // process.
    juce::StringArray environment { "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LANG=C.UTF-8",
                                    "KESTRO_SCM_SERVICE=" + config.name,
                                    "KESTRO_SCM_STATUS=" + entryFile (config.name, ".status").getFullPathName() };

    // From the entry, never from whoever asks for the start.
    if (config.sandbox.isNotEmpty())
        environment.add ("KESTRO_SANDBOX=" + config.sandbox);

    if (config.group.isNotEmpty())
        environment.add ("KESTRO_GROUP=" + config.group);

    // Two kinds of failure come back: a text, which is logged, and an exec error number, which is
    // translated. The process id is taken only when there is neither.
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

// Sends SIGTERM and returns without waiting. The .run record stays, so query() can follow the
// process until it has gone and a later call can clean up.
int LocalServiceManager::stop (const juce::String& name, Status& result)
{
    std::optional<FileLock> lock;
    Config config;

    if (const auto error = readEntryForChange (name, lock, config); error != ok)
        return error;

    int pid = 0;
    juce::int64 startTime = 0;

    if (! isRunAlive (name, pid, startTime))
    {
        entryFile (name, ".run").deleteFile();
        clearIfDeletedAndDead (name);
        return serviceNotActive;
    }

    if (const auto error = ProcessIdentity::signal (pid, startTime, SIGTERM); error != 0)
    {
        // The process ended between the check and the signal, so this is treated like a run found
        // dead above.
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

// Needs no privilege and deletes nothing. A service marked deleted is still reported while its
// process lives.
int LocalServiceManager::query (const juce::String& name, Status& result) const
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

    // A live process counts as starting until it has written a status that can be used.
    result = { State::startPending, pid };
    const auto status = readJson (entryFile (name, ".status"));

    // The id ties the status to this run: one left by process 310 is ignored when the live process
    // is 4200.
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

int LocalServiceManager::queryConfig (const juce::String& name, Config& result) const
{
    Config config;

    if (! readEntry (name, config) || config.deleted)
        return serviceDoesNotExist;

    result = config;
    return ok;
}

int LocalServiceManager::remove (const juce::String& name)
{
    std::optional<FileLock> lock;
    Config config;

    if (const auto error = readEntryForChange (name, lock, config); error != ok)
        return error;

    // Removing twice is not an error by itself: if the process has ended meanwhile, this call
    // completes the removal and reports the service as gone.
    if (config.deleted)
        return clearIfDeletedAndDead (name) ? serviceDoesNotExist : serviceMarkedForDelete;

    // The mark is written before anything is deleted, so the removal of a running service is
    // remembered and a later create, start, stop or remove can finish it.
    config.deleted = true;

    if (writeEntry (config).failed())
        return internalError;

    // A stopped service goes at once; a running one when its process has gone.
    clearIfDeletedAndDead (name);
    return ok;
}

// One service that fails does not keep the others from starting; the first error is returned at
// the end. The loop holds no lock, as start() takes it for each service.
int LocalServiceManager::startAutoStartServices()
{
    int firstError = ok;

    for (const auto& file : registry.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        Config config;
        Status status;

        if (! readEntry (file.getFileNameWithoutExtension(), config) || config.deleted || ! config.autoStart)
            continue;

        // Services already starting, running or stopping are passed over, so a second run does not
        // report them as serviceAlreadyRunning.
        if (query (config.name, status) == ok && status.state != State::stopped)
            continue;

        if (const auto error = start (config.name, status); error != ok && firstError == ok)
            firstError = error;
    }

    return firstError;
}
} // namespace kestro::platform
