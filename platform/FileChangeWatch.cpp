#include "platform/FileChangeWatch.h"

#include "platform/FileInfo.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestro::platform
{
namespace
{
    // Any change of a folder's entries, and the folder itself going.
    constexpr uint32_t entryEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    // Only the folder itself moved or deleted: the folders above a tree (a home folder, the
    // temporary folder) have their entries changed all the time.
    constexpr uint32_t selfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

    // A link is refused, not followed: its target could change where nothing is watched. Masks of
    // two files sharing a folder add up.
    constexpr uint32_t addFlags = IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
} // namespace

int FileChangeWatch::watch (const juce::File& file, const juce::File& tree)
{
    if (unavailable || file == juce::File())
        return -1;

    if (! events.isValid())
    {
        events = FileDescriptor (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC));

        if (! events.isValid())
        {
            unavailable = true;
            return -1;
        }
    }

    // What came before belongs to an earlier look.
    hear();

    const auto [known, isNew] = fileIds.try_emplace (file.getFullPathName(), (int) unchanged.size());

    if (isNew)
        unchanged.push_back (false);

    const auto id = known->second;
    unchanged[(size_t) id] = false;

    const auto folder = file.getParentDirectory();
    const auto top = tree == folder || folder.isAChildOf (tree) ? tree : folder;

    juce::Array<juce::File> chain;

    for (auto f = folder; chain.isEmpty() || f != chain.getFirst(); f = f.getParentDirectory())
        chain.insert (0, f);

    // From the root down: a folder made after the one above it is watched shows there.
    for (int i = 0; i < chain.size(); ++i)
    {
        const auto& f = chain.getReference (i);
        const auto entries = f == top || f.isAChildOf (top);

        if (addFolder (f, entries, i + 1 < chain.size() ? chain.getReference (i + 1).getFileName() : file.getFileName(), id))
            continue;

        // Missing below the tree's top, whose entries are watched: nothing further down to watch.
        if (errno == ENOENT && entries && f != top)
            break;

        return -1;
    }

    if (! watchNames (file, id))
        return -1;

    unchanged[(size_t) id] = true;
    return id;
}

bool FileChangeWatch::watchNames (const juce::File& file, int fileId)
{
    // The folders hear of the file by this name alone: written through another name, it changes
    // unheard. So a file with more than one name is never watched, and the file itself tells
    // when it gets another (its link count changing is a change of its attributes); it is asked
    // before the names are counted, so that a name made meanwhile is heard of.
    const auto descriptor = ::inotify_add_watch (events.get(), file.getFullPathName().toRawUTF8(), IN_ATTRIB | IN_DONT_FOLLOW | IN_MASK_ADD);

    if (descriptor < 0)
        return errno == ENOENT; // not there yet: its coming shows in its folder

    filesOfWatch[descriptor][juce::String()].insert (fileId);
    const auto info = FileInfo::of (file);
    return ! info.isRegular || info.linkCount <= 1;
}

bool FileChangeWatch::addFolder (const juce::File& folder, bool entries, const juce::String& next, int fileId)
{
    const auto wanted = entries ? entryEvents : selfEvents;
    auto& known = folders[folder.getFullPathName()];

    if (known.descriptor < 0 || (known.events & wanted) != wanted)
    {
        const auto descriptor = ::inotify_add_watch (events.get(), folder.getFullPathName().toRawUTF8(), wanted | addFlags);

        if (descriptor < 0)
        {
            const auto error = errno;
            folders.erase (folder.getFullPathName());
            errno = error;
            return false;
        }

        known.events = known.descriptor == descriptor ? known.events | wanted : wanted;
        known.descriptor = descriptor;
        folderOfWatch[descriptor] = folder.getFullPathName();
    }

    // Above the tree only the folder itself is heard of, whatever its entries.
    filesOfWatch[known.descriptor][entries ? next : juce::String()].insert (fileId);
    return true;
}

bool FileChangeWatch::isUnchanged (int watched) const
{
    return watched >= 0 && (size_t) watched < unchanged.size() && unchanged[(size_t) watched];
}

void FileChangeWatch::clear()
{
    events = FileDescriptor();
    fileIds.clear();
    unchanged.clear();
    filesOfWatch.clear();
    folders.clear();
    folderOfWatch.clear();
}

void FileChangeWatch::hear()
{
    if (! events.isValid())
        return;

    alignas (inotify_event) char buffer[8192];

    for (;;)
    {
        const auto got = ::read (events.get(), buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return;

        for (auto offset = (ssize_t) 0; offset + (ssize_t) sizeof (inotify_event) <= got;)
        {
            inotify_event event;
            std::memcpy (&event, buffer + offset, sizeof (event));
            offset += (ssize_t) (sizeof (inotify_event) + event.len);

            if ((event.mask & IN_Q_OVERFLOW) != 0)
            {
                // Events were lost: anything may have changed.
                std::fill (unchanged.begin(), unchanged.end(), false);
                filesOfWatch.clear();
                folders.clear();
                folderOfWatch.clear();
                continue;
            }

            // The folder itself, or one of its entries by name.
            if (event.len == 0 || (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0)
                endWatchesOf (event.wd);
            else
                endWatchesOf (event.wd, juce::String::fromUTF8 (buffer + offset - event.len));
        }
    }
}

void FileChangeWatch::endWatchesOf (int descriptor)
{
    // The folder may be gone or another in its place, and so may every folder below it (a folder
    // moved with its parent hears nothing): asked of the kernel again when next needed.
    if (const auto folder = folderOfWatch.find (descriptor); folder != folderOfWatch.end())
        forgetFolders (juce::String (folder->second));

    const auto watched = filesOfWatch.find (descriptor);

    if (watched == filesOfWatch.end())
        return;

    for (const auto& [entry, ids] : watched->second)
        for (const auto id : ids)
            unchanged[(size_t) id] = false;

    filesOfWatch.erase (watched);
}

void FileChangeWatch::endWatchesOf (int descriptor, const juce::String& entry)
{
    if (const auto folder = folderOfWatch.find (descriptor); folder != folderOfWatch.end())
        forgetFolders (folder->second + (folder->second.endsWithChar ('/') ? "" : "/") + entry);

    const auto watched = filesOfWatch.find (descriptor);

    if (watched == filesOfWatch.end())
        return;

    if (const auto named = watched->second.find (entry); named != watched->second.end())
    {
        for (const auto id : named->second)
            unchanged[(size_t) id] = false;

        watched->second.erase (named);
    }
}

void FileChangeWatch::forgetFolders (const juce::String& path)
{
    const auto below = path.endsWithChar ('/') ? path : path + "/";

    for (auto known = folders.begin(); known != folders.end();)
    {
        if (known->first == path || known->first.startsWith (below))
        {
            folderOfWatch.erase (known->second.descriptor);
            known = folders.erase (known);
        }
        else
        {
            ++known;
        }
    }
}
} // namespace kestro::platform
