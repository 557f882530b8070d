#include "platform/ServiceManager.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Identity.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

    bool isOwnerTrusted (uid_t uid)
    {
        if (uid == 0)
            return true;

        return Folders::isSandboxed() && (int) uid == Folders::sandboxOwner();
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

    bool writeAll (int fd, const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Reads up to size bytes; returns the count read (short only at end of input). */
    size_t readUpTo (int fd, void* data, size_t size)
    {
        auto* bytes = static_cast<char*> (data);
        size_t total = 0;

        while (total < size)
        {
            const auto got = ::read (fd, bytes + total, size - total);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            total += (size_t) got;
        }

        return total;
    }

    void closeFdsFrom (int first, int keep)
    {
        // close_range is async-signal-safe; the loop is for kernels without it.
        if (syscall (SYS_close_range, (unsigned) first, (unsigned) keep - 1, 0) == 0
            && syscall (SYS_close_range, (unsigned) keep + 1, ~0u, 0) == 0)
            return;

        struct rlimit limit
        {
        };
        const int maxFd = getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (int) limit.rlim_cur : 65536;

        for (int fd = first; fd < maxFd; ++fd)
            if (fd != keep)
                ::close (fd);
    }

    int signalProcess (int pid, juce::int64 startTime, int signal)
    {
        // Signal through a pidfd taken before re-checking the start time, so a pid that was
        // reused in between is never signalled.
        const int pidfd = (int) syscall (SYS_pidfd_open, pid, 0);

        if (pidfd < 0)
            return errno == ESRCH ? ESRCH : errno;

        int result = 0;

        if (ServiceManager::processStartTime (pid) != startTime)
            result = ESRCH;
        else if (syscall (SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0)
            result = errno;

        ::close (pidfd);
        return result;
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

juce::Result ServiceManager::createFolderTree (const juce::File& target, int mode)
{
    if (target == juce::File())
        return juce::Result::fail ("No folder given");

    if (target.isDirectory())
        return juce::Result::ok();

    if (const auto parent = target.getParentDirectory(); parent != target)
        if (const auto made = createFolderTree (parent, mode); made.failed())
            return made;

    const auto path = target.getFullPathName();

    if (::mkdir (path.toRawUTF8(), (mode_t) mode) != 0)
    {
        if (errno == EEXIST && target.isDirectory())
            return juce::Result::ok();

        return juce::Result::fail (juce::String (strerror (errno)) + ": " + path);
    }

    if (::chmod (path.toRawUTF8(), (mode_t) mode) != 0)
        return juce::Result::fail (juce::String (strerror (errno)) + ": " + path);

    return juce::Result::ok();
}

bool ServiceManager::shareFolderWithGroup (const juce::File& target, const juce::String& groupName, int mode)
{
    if (Folders::isSandboxed())
        return false;

    const int gid = Identity::groupIdOf (groupName);

    if (gid < 0)
        return false;

    const auto path = target.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool changed = fchown (fd, (uid_t) -1, (gid_t) gid) == 0 && fchmod (fd, (mode_t) mode) == 0;

    if (! changed)
        logSystemError ("sharing a folder with its group", errno);

    ::close (fd);
    return changed;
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

juce::int64 ServiceManager::processStartTime (int pid)
{
    if (pid <= 0)
        return -1;

    // /proc files report a size of 0, so read them until the end.
    char buffer[1024] = {};
    const auto path = "/proc/" + juce::String (pid) + "/stat";
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;

    const auto length = readUpTo (fd, buffer, sizeof (buffer) - 1);
    ::close (fd);
    const auto stat = juce::String::fromUTF8 (buffer, (int) length);

    // The command name in field 2 may hold blanks and parentheses: parse after the last ')'.
    const int close = stat.lastIndexOfChar (')');

    if (close < 0)
        return -1;

    auto fields = juce::StringArray::fromTokens (stat.substring (close + 1), " ", {});
    fields.removeEmptyStrings();

    // fields[0] is field 3 (state); the start time is field 22.
    if (fields.size() < 20)
        return -1;

    const auto state = fields[0];

    if (state == "Z" || state == "X" || state == "x")
        return -1;

    return fields[19].getLargeIntValue();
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

    return startTime > 0 && processStartTime (pid) == startTime;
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
    if (! Identity::isPrivileged())
        return accessDenied;

    FileLock lock (registry.getChildFile (".lock"), -1, registryFileMode);
    Config config;

    if (! lock.isLocked() || ! readEntry (name, config) || config.deleted)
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
    run->setProperty (startTimeKey, processStartTime (pid));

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

    // Everything the children need is built here: nothing may allocate after fork
    // in a process with other threads.
    std::vector<std::string> argStorage, envStorage;

    for (auto& a : args)
        argStorage.push_back (a.toStdString());

    envStorage.push_back ("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    envStorage.push_back ("LANG=C.UTF-8");
    envStorage.push_back ("KESTRO_SCM_SERVICE=" + config.name.toStdString());
    envStorage.push_back ("KESTRO_SCM_STATUS=" + entryFile (config.name, ".status").getFullPathName().toStdString());

    // From the entry, never from whoever asks for the start.
    if (config.sandbox.isNotEmpty())
        envStorage.push_back ("KESTRO_SANDBOX=" + config.sandbox.toStdString());

    if (config.group.isNotEmpty())
        envStorage.push_back ("KESTRO_GROUP=" + config.group.toStdString());

    std::vector<char*> argv, envp;

    for (auto& s : argStorage)
        argv.push_back (s.data());

    for (auto& s : envStorage)
        envp.push_back (s.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    int fds[2];

    if (pipe2 (fds, O_CLOEXEC) != 0)
    {
        logSystemError ("pipe2", errno);
        return internalError;
    }

    const auto intermediate = fork();

    if (intermediate < 0)
    {
        const int error = errno;
        ::close (fds[0]);
        ::close (fds[1]);
        logSystemError ("fork", error);
        return internalError;
    }

    if (intermediate == 0)
    {
        // Intermediate child: a new session, then the daemon itself, so the service is
        // nobody's child and outlives the program.
        ::close (fds[0]);
        setsid();

        const pid_t daemon = fork();

        if (daemon != 0)
        {
            const juce::int64 value = daemon;
            writeAll (fds[1], &value, sizeof (value));
            _exit (daemon > 0 ? 0 : 1);
        }

        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                signal (sig, SIG_DFL);

        closeFdsFrom (3, fds[1]);

        const int devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            dup2 (devNull, 0);
            dup2 (devNull, 1);
            dup2 (devNull, 2);

            if (devNull > 2)
                ::close (devNull);
        }

        if (chdir ("/") == 0)
        {
            umask (022);
            execve (argv[0], argv.data(), envp.data());
        }

        const int error = errno;
        writeAll (fds[1], &error, sizeof (error));
        _exit (127);
    }

    ::close (fds[1]);

    int status = 0;
    while (waitpid (intermediate, &status, 0) < 0 && errno == EINTR)
    {
    }

    juce::int64 daemonPid = -1;
    const bool gotPid = readUpTo (fds[0], &daemonPid, sizeof (daemonPid)) == sizeof (daemonPid) && daemonPid > 0;

    int execError = 0;
    const auto gotError = readUpTo (fds[0], &execError, sizeof (execError));
    ::close (fds[0]);

    if (! gotPid)
    {
        juce::Logger::writeToLog ("ServiceManager: the service process could not be created");
        return internalError;
    }

    if (gotError == sizeof (execError))
        return errnoToError (execError);

    pid = (int) daemonPid;
    return ok;
}

int ServiceManager::stop (const juce::String& name, Status& result)
{
    if (! Identity::isPrivileged())
        return accessDenied;

    FileLock lock (registry.getChildFile (".lock"), -1, registryFileMode);
    Config config;

    if (! lock.isLocked() || ! readEntry (name, config))
        return serviceDoesNotExist;

    int pid = 0;
    juce::int64 startTime = 0;

    if (! readRun (name, pid, startTime) || processStartTime (pid) != startTime)
    {
        entryFile (name, ".run").deleteFile();
        clearIfDeletedAndDead (name);
        return serviceNotActive;
    }

    if (const auto error = signalProcess (pid, startTime, SIGTERM); error != 0)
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
    if (! Identity::isPrivileged())
        return accessDenied;

    FileLock lock (registry.getChildFile (".lock"), -1, registryFileMode);
    Config config;

    if (! lock.isLocked() || ! readEntry (name, config))
        return serviceDoesNotExist;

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
