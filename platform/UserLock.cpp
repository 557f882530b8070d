/*
 * Keeps a thread's hold on a name against both the other threads of its process and other
 * processes. UserLock::enter first waits on the Entry shared by every object with the same
 * lock-file path, then takes flock on that Entry's one descriptor; exit undoes both when the last
 * entry is given up. Both are needed, because flock on a shared descriptor does not keep the
 * threads of one process apart.
 */
#include "UserLock.h"

#include "FileInfo.h"
#include "Folders.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    /** Process-wide state of one lock name. */
    struct Entry
    {
        std::mutex lock;
        std::condition_variable released;
        std::thread::id owner;
        int count = 0;
        int fd = -1;
    };

    // Held only for the lookup, never while waiting for a lock, so a busy name does not hold up
    // the others.
    std::mutex registryLock;

    // keyed by the lock file's path, so a changed folder (a new sandbox) gets a lock of its own
    Entry& entryFor (const juce::String& lockPath)
    {
        static std::map<juce::String, std::unique_ptr<Entry>> registry; // lives as long as the process
        const std::lock_guard<std::mutex> sl (registryLock);
        auto& e = registry[lockPath];

        if (e == nullptr)
            e = std::make_unique<Entry>();

        return *e;
    }

    /** Opens the lock file once; -1 on failure (logged). Called with the entry's lock held. */
    int openLockFile (const juce::String& name, const juce::File& file)
    {
        if (file == juce::File())
        {
            juce::Logger::writeToLog ("UserLock " + name + ": no application-data folder");
            return -1;
        }

        const auto folder = file.getParentDirectory();

        if (! folder.isDirectory() && ! folder.createDirectory())
        {
            juce::Logger::writeToLog ("UserLock " + name + ": cannot create " + folder.getFullPathName());
            return -1;
        }

        // A folder found at 0755 gives 0755 & 077 = 055, so it is narrowed to 0700.
        if ((FileInfo::of (folder).mode & 077) != 0)
            FileInfo::setMode (folder, 0700);

        // Without O_CLOEXEC a program started from this process could inherit the descriptor and
        // keep the flock after the process ends. O_NOFOLLOW makes the open fail when the file is a
        // symbolic link.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
            juce::Logger::writeToLog ("UserLock " + name + ": cannot open " + file.getFullPathName() + ": " + juce::String (std::strerror (errno)));

        return fd;
    }

    bool tryFileLock (int fd)
    {
        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EINTR)
                return false;
        }

        return true;
    }
} // namespace

juce::File UserLock::lockFileFor (const juce::String& name)
{
    const auto appData = folder (FolderKind::userAppData);

    if (appData == juce::File())
        return {};

    const auto kestro = childNamed (appData, "Kestro");
    return kestro == juce::File() ? juce::File() : childNamed (kestro, "." + name + ".lock");
}

UserLock::UserLock (const juce::String& lockName)
    : name (lockName),
      lockFile (lockFileFor (lockName))
{
}

UserLock::~UserLock()
{
    while (entries > 0)
        exit();
}

bool UserLock::enter (int timeoutMs)
{
    auto& e = entryFor (lockFile.getFullPathName());
    const auto self = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
    const auto expired = [&]
    { return timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline; };

    std::unique_lock<std::mutex> sl (e.lock);

    // The count covers all objects of this path, entries only this one: two objects entered once
    // each on one thread make the count 2, and the flock stays until both have left.
    if (e.owner == self && e.count > 0)
    {
        ++e.count;
        ++entries;
        return true;
    }

    for (;;)
    {
        // first wait for the other threads of this process
        while (e.count > 0)
        {
            if (timeoutMs == 0 || expired())
                return false;

            if (timeoutMs < 0)
                e.released.wait (sl);
            else
                e.released.wait_until (sl, deadline);
        }

        if (e.fd < 0)
            e.fd = openLockFile (name, lockFile);

        if (e.fd < 0)
            return false;

        // then for other processes, trying every 10 ms
        if (tryFileLock (e.fd))
            break;

        // errno still comes from the flock in tryFileLock, so no call that may change it belongs
        // in between.
        if (errno != EWOULDBLOCK)
        {
            juce::Logger::writeToLog ("UserLock " + name + ": flock failed: " + juce::String (std::strerror (errno)));
            return false;
        }

        if (timeoutMs == 0 || expired())
            return false;

        // Another thread may take the entry during the sleep, so the loop starts again at the
        // count. With a time-out of 25 ms and no other delay, tries fall at about 0, 10, 20 and 30
        // ms, the last one past the deadline.
        sl.unlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        sl.lock();
    }

    e.owner = self;
    e.count = 1;
    ++entries;
    return true;
}

void UserLock::exit()
{
    auto& e = entryFor (lockFile.getFullPathName());
    const std::lock_guard<std::mutex> sl (e.lock);

    // Checking entries keeps one object from giving up what another object entered on the same
    // thread.
    if (entries <= 0 || e.owner != std::this_thread::get_id() || e.count <= 0)
    {
        jassertfalse; // exit without a matching enter on this thread
        return;
    }

    --entries;

    if (--e.count == 0)
    {
        ::flock (e.fd, LOCK_UN);
        e.owner = {};
        e.released.notify_all();
    }
}
} // namespace kestro::platform
