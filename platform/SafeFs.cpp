/*
 * Works on files and folders through open folder descriptors and single names rather than whole
 * paths, so an operation stays with the folder that was opened even if its path is renamed.
 * locateFrom() walks down from a root one component at a time and yields a Location: the open
 * parent, the last name and what stood there. The opening, copying and removing methods start from
 * such a Location. Descriptors from the walk are O_PATH, good for lookups but not for listing, so
 * a folder is opened again when its contents or mode are needed. Copies are built under a
 * temporary name and renamed into place.
 */
#include "platform/SafeFs.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace kestro::platform
{
namespace
{
    SafeFs::Node nodeFromStat (const struct stat& info)
    {
        SafeFs::Node node;
        node.exists = true;
        node.isDirectory = S_ISDIR (info.st_mode);
        node.isRegular = S_ISREG (info.st_mode);
        node.isLink = S_ISLNK (info.st_mode);
        node.uid = static_cast<int> (info.st_uid);
        node.gid = static_cast<int> (info.st_gid);
        node.mode = static_cast<int> (info.st_mode & 07777);
        node.size = static_cast<juce::int64> (info.st_size);
        node.links = static_cast<juce::int64> (info.st_nlink);
        node.device = static_cast<juce::uint64> (info.st_dev);
        node.inode = static_cast<juce::uint64> (info.st_ino);
        return node;
    }

    // Describes a link itself, not its target. Every failure, not just a missing name, comes back
    // as a node that doesn't exist.
    SafeFs::Node nodeAt (int dirFd, const char* name)
    {
        struct stat info
        {
        };

        if (::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return {};

        return nodeFromStat (info);
    }

    juce::Result failure (const juce::String& what, int error, const juce::File& path)
    {
        return juce::Result::fail (what + " failed (" + juce::String (error) + "): " + path.getFullPathName());
    }

    /** "Write failed: No space left on device (28)": the cause, readable. */
    juce::String because (const juce::String& what, int error)
    {
        return what + ": " + juce::String (std::strerror (error)) + " (" + juce::String (error) + ")";
    }

    // The name is cut to 200 characters to leave room for the rest: with two dots, up to 16 hex
    // digits and ".tmp" an ASCII name reaches at most 222, within the usual limit of 255 bytes.
    juce::String temporaryName (const juce::String& name)
    {
        return "." + name.substring (0, 200) + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp";
    }

    // What makeFolderBeside names its folders: the prefix, 16 lower-case hex digits, the suffix.
    constexpr const char* besidePrefix = ".kestro-";
    constexpr const char* besideSuffix = ".new";
    constexpr int besideDigits = 16;

    // Upper and lower case count as equal. An empty pattern list matches nothing.
    bool matchesAny (const juce::String& name, const juce::StringArray& patterns)
    {
        for (auto& p : patterns)
            if (name.matchesWildcard (p, true))
                return true;

        return false;
    }

    // Gives the names as raw bytes, so one that isn't valid UTF-8 can still be looked up. A folder
    // that can't be opened gives an empty list. With maxNames set, which names are kept depends on
    // the order the folder hands them out.
    std::vector<std::string> listNames (int folderFd, size_t maxNames = std::numeric_limits<size_t>::max())
    {
        std::vector<std::string> names;
        // A fresh open of "." has its own read position, so listing the same folder twice starts
        // from the beginning each time, and it works from an O_PATH descriptor, which can't be
        // listed itself. fdopendir takes this descriptor over and closedir closes it; only when
        // fdopendir fails is it closed by hand.
        const int copy = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (copy < 0)
            return names;

        DIR* dir = ::fdopendir (copy);

        if (dir == nullptr)
        {
            ::close (copy);
            return names;
        }

        while (names.size() < maxNames)
        {
            auto* entry = ::readdir (dir);

            if (entry == nullptr)
                break;

            const std::string name (entry->d_name);

            if (name != "." && name != "..")
                names.push_back (name);
        }

        ::closedir (dir);
        // Sorted by bytes, so callers see the same order whatever the file system returns.
        std::sort (names.begin(), names.end());
        return names;
    }

    /** The folders a removal keeps open on its way down. Above them it keeps what each one
            was and goes back up through "..", which must lead to that very folder again: a
            folder moved meanwhile stops the removal rather than take it elsewhere. So a tree of
            any depth is removed with a bounded number of descriptors.
        */
    constexpr size_t maxOpenLevels = 32;

    /** Whose entries a removal may take: anyone's, or those of one or two owners. */
    struct Owners
    {
        int one = -1, other = -1;

        // A negative first owner lets everyone through, whatever the second one is: { -1, 0 }
        // allows any uid, { 1000, -1 } only 1000, and { 1000, 0 } both 1000 and 0.
        bool allow (int uid) const noexcept { return one < 0 || uid == one || (other >= 0 && uid == other); }
    };

    /** Removes everything inside an open folder: one file system, links as links, every child
            tried, however deep. Entries of owners not allowed are kept. True when
            all of it went.
        */
    bool removeChildren (SafeFs::Fd folder, juce::uint64 device, Owners owners)
    {
        // One folder on the way down. The levels form an explicit stack in place of recursion, so
        // a deep tree can't exhaust the call stack.
        struct Level
        {
            SafeFs::Fd fd; // closed while more than maxOpenLevels lie below
            // Taken while the folder is open, to recognise it when it is reached again through
            // "..".
            SafeFs::Node node;
            std::vector<std::string> names;
            // The next name to handle; while a child folder is being emptied, names[next - 1] is
            // that child.
            size_t next = 0;
            // Turns false once an entry of this folder is kept or can't be removed, and never goes
            // back to true.
            bool ok = true;
        };

        std::vector<Level> levels;
        // Node and names are read before the descriptor moves into the level, as the moved-from
        // one no longer refers to the folder.
        const auto top = SafeFs::nodeOf (folder);
        auto topNames = listNames (folder.get());
        levels.push_back ({ std::move (folder), top, std::move (topNames) });

        for (;;)
        {
            // This reference is good for one round only: push_back may move the levels and
            // pop_back destroys the last one.
            auto& level = levels.back();

            if (level.next < level.names.size())
            {
                const auto name = level.names[level.next++];
                const auto node = nodeAt (level.fd.get(), name.c_str());

                // An entry that vanished since the listing counts as removed.
                if (! node.exists)
                    continue;

                if (! owners.allow (node.uid))
                {
                    // A folder with an owner who isn't allowed is kept whole; its contents aren't
                    // looked at.
                    level.ok = false;
                    continue;
                }

                if (! node.isDirectory)
                {
                    // unlinkat stands first in the condition, so it still runs after an earlier
                    // entry has failed.
                    level.ok = ::unlinkat (level.fd.get(), name.c_str(), 0) == 0 && level.ok;
                    continue;
                }

                // A folder on another device is a mount point: it isn't entered, and the -1 sends
                // it down the same failure path as an open that was refused.
                SafeFs::Fd child (node.device == device ? ::openat (level.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);

                if (! child.isValid())
                {
                    level.ok = false;
                    continue;
                }

                // With 32 levels on the stack, adding the next one closes levels[0]; with 33 it
                // closes levels[1]. So the deepest 32 stay open once the child is added.
                if (levels.size() >= maxOpenLevels)
                    levels[levels.size() - maxOpenLevels].fd = {};

                const auto childNode = SafeFs::nodeOf (child);
                auto childNames = listNames (child.get());
                levels.push_back ({ std::move (child), childNode, std::move (childNames) });
                continue;
            }

            // Copied out because the level is gone by the time the parent needs the answer.
            const bool emptied = level.ok;

            // The top folder itself stays; removing it is up to the caller, who holds its parent.
            if (levels.size() == 1)
                return emptied;

            auto& parent = levels[levels.size() - 2];

            if (! parent.fd.isValid())
            {
                // The parent was closed on the way down, so it is opened again from the child, and
                // only the same object is accepted. Otherwise the names kept for the old parent
                // would be removed from some other folder.
                SafeFs::Fd up (::openat (level.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                if (! SafeFs::nodeOf (up).isSameObject (parent.node))
                    return false;

                parent.fd = std::move (up);
            }

            levels.pop_back();
            auto& above = levels.back();
            // The child is removed by the name it was entered under. A folder in which something
            // was kept isn't empty, so this fails too, and the failure travels up to the top
            // level.
            above.ok = ::unlinkat (above.fd.get(), above.names[above.next - 1].c_str(), AT_REMOVEDIR) == 0 && emptied && above.ok;
        }
    }

    // Looks at the entry afresh, so one that has gone in the meantime counts as success. Applies
    // the same owner and device rules to it that removeChildren() applies to what lies inside.
    bool removeEntry (int parentFd, const std::string& name, juce::uint64 device, Owners owners)
    {
        const auto node = nodeAt (parentFd, name.c_str());

        if (! node.exists)
            return true;

        if (! owners.allow (node.uid))
            return false;

        if (! node.isDirectory)
            return ::unlinkat (parentFd, name.c_str(), 0) == 0;

        SafeFs::Fd child (node.device == device ? ::openat (parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);

        if (! child.isValid())
            return false;

        // The contents go first, since a folder must be empty to be removed. The removal is tried
        // even when something inside was kept; the result is true only if both steps worked.
        const bool childrenGone = removeChildren (std::move (child), device, owners);
        return ::unlinkat (parentFd, name.c_str(), AT_REMOVEDIR) == 0 && childrenGone;
    }

    // Adds the matching regular files of one folder and goes down into its subfolders. Links are
    // neither matched nor entered, as nodeAt() shows them as links. The count is shared by the
    // whole walk, so the bound applies to the tree and not to each folder.
    void collectFiles (int folderFd, const juce::File& folderPath, const juce::StringArray& patterns, int depth, int maxDepth, SafeFs::WalkCount& count, juce::Array<juce::File>& found)
    {
        // One name past the bound tells a folder that holds more from one that doesn't.
        const auto left = (size_t) (count.maxEntries - count.entries);
        const auto names = listNames (folderFd, left + 1);
        ++count.folders;

        if (names.size() > left)
        {
            // With maxEntries 100 and 90 counted so far, a folder of 10 names is still walked. One
            // of 11 or more ends the walk without adding any of its own files; those found earlier
            // stay in the list.
            count.entries = count.maxEntries;
            count.cutShort = true;
            return;
        }

        count.entries += (int) names.size();

        // A subfolder that hits the bound sets cutShort, which also stops the loops of the folders
        // above it.
        for (size_t i = 0; i < names.size() && ! count.cutShort; ++i)
        {
            const auto& name = names[i];
            const auto node = nodeAt (folderFd, name.c_str());
            const auto text = juce::String::fromUTF8 (name.c_str());

            if (node.isRegular && matchesAny (text, patterns))
            {
                // Depth starts at 0 in the first folder: maxDepth 0 searches only that folder, 1
                // also its direct subfolders.
                found.add (folderPath.getChildFile (text));
            }
            else if (node.isDirectory && depth < maxDepth)
            {
                SafeFs::Fd child (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                if (child.isValid())
                    collectFiles (child.get(), folderPath.getChildFile (text), patterns, depth + 1, maxDepth, count, found);
            }
        }
    }
} // namespace

//==============================================================================
juce::Result SafeFs::locate (const juce::File& root,
                             const juce::File& path,
                             const FolderCheck& check,
                             Location& result,
                             bool createFolders,
                             int folderMode,
                             int uid,
                             int gid)
{
    Node node;
    const auto rootFd = openRoot (root, node);

    if (! rootFd.isValid())
        return failure ("open", errno, root);

    return locateFrom (rootFd, root, path, check, result, createFolders, folderMode, uid, gid);
}

// Leaves node empty on failure. Only the last component of the root is kept from being a link;
// links further up in its path are followed.
SafeFs::Fd SafeFs::openRoot (const juce::File& root, Node& node)
{
    node = {};

    if (root == juce::File())
        return {};

    Fd fd (::open (root.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };

    if (! fd.isValid() || ::fstat (fd.get(), &info) != 0)
        return {};

    node = nodeFromStat (info);
    return fd;
}

// Builds a Location for one name without a walk or a folder check. It holds its own duplicate of
// the folder, so the caller may close the original. A missing entry still gives a usable Location,
// with a node that doesn't exist.
SafeFs::Location SafeFs::childOf (const Fd& folder, const juce::File& folderPath, const juce::String& name)
{
    Location location;
    location.parent = folder.duplicate();
    location.name = name;
    location.path = folderPath.getChildFile (name);

    if (location.parent.isValid())
        location.node = nodeAt (location.parent.get(), name.toRawUTF8());

    return location;
}

juce::Result SafeFs::locateFrom (const Fd& rootFd,
                                 const juce::File& root,
                                 const juce::File& path,
                                 const FolderCheck& check,
                                 Location& result,
                                 bool createFolders,
                                 int folderMode,
                                 int uid,
                                 int gid)
{
    // The root itself is refused as well, so there is at least one component and the last one can
    // be taken as the name.
    if (root == juce::File() || ! path.isAChildOf (root))
        return juce::Result::fail ("Path is not below " + root.getFullPathName() + ": " + path.getFullPathName());

    const auto components = juce::StringArray::fromTokens (path.getRelativePathFrom (root), "/", {});

    // These are refused up front so that each openat below gets a plain name and can only go one
    // level down.
    for (auto& c : components)
        if (c.isEmpty() || c == "." || c == "..")
            return juce::Result::fail ("Bad path component: " + path.getFullPathName());

    auto current = rootFd.duplicate();

    if (! current.isValid())
        return failure ("open", errno, root);

    auto currentPath = root;

    // The last component is left out. For root /srv and path /srv/a/b/c, the folders a and b are
    // opened and checked, and c becomes the name in the result, whether it exists or not.
    for (int i = 0; i < components.size() - 1; ++i)
    {
        const auto& name = components[i];
        currentPath = currentPath.getChildFile (name);
        // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the link is caught by
        // the folder test below.
        Fd next (::openat (current.get(), name.toRawUTF8(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (! next.isValid() && errno == ENOENT && createFolders)
        {
            // EEXIST is accepted because another process may have made the folder since the open.
            // Whatever is there now is opened and checked like one that was there from the start.
            if (::mkdirat (current.get(), name.toRawUTF8(), static_cast<mode_t> (folderMode)) != 0 && errno != EEXIST)
                return failure ("mkdir", errno, currentPath);

            // An id left at -1 becomes the value that tells chown to keep the present one, so user
            // and group can be set separately.
            if (uid >= 0 || gid >= 0)
                ::fchownat (current.get(), name.toRawUTF8(), static_cast<uid_t> (uid), static_cast<gid_t> (gid), AT_SYMLINK_NOFOLLOW);

            next = Fd (::openat (current.get(), name.toRawUTF8(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }

        if (! next.isValid())
            return failure ("open", errno, currentPath);

        struct stat info
        {
        };

        if (::fstat (next.get(), &info) != 0)
            return failure ("stat", errno, currentPath);

        const auto node = nodeFromStat (info);

        if (! node.isDirectory)
            return juce::Result::fail ("Not a real folder: " + currentPath.getFullPathName());

        // Runs on the opened descriptor's data before anything below the folder is touched, so a
        // refused folder also stops the creation of folders inside it.
        if (check != nullptr && ! check (currentPath, node))
            return juce::Result::fail ("Folder not allowed: " + currentPath.getFullPathName());

        current = std::move (next);
    }

    // The result is written only here, so a failed walk leaves the caller's Location as it was.
    result.name = components[components.size() - 1];
    result.path = path;
    // Looked up before the descriptor moves into the result, as current no longer refers to the
    // folder after that.
    result.node = nodeAt (current.get(), result.name.toRawUTF8());
    result.parent = std::move (current);
    return juce::Result::ok();
}

SafeFs::Node SafeFs::nodeOf (const Fd& fd)
{
    struct stat info
    {
    };

    if (! fd.isValid() || ::fstat (fd.get(), &info) != 0)
        return {};

    return nodeFromStat (info);
}

// Looks the whole path up by name: links in the folders above are followed, but a link at the end
// is described itself.
SafeFs::Node SafeFs::nodeOf (const juce::File& path)
{
    struct stat info
    {
    };

    if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return nodeFromStat (info);
}

SafeFs::Fd SafeFs::openFolder (const Location& location)
{
    if (! location.parent.isValid())
        return {};

    return Fd (::openat (location.parent.get(), location.name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The parent in a Location may be an O_PATH descriptor. Opening "." through it gives one for the
// same folder that can also be listed and synced.
SafeFs::Fd SafeFs::openParent (const Location& location)
{
    if (! location.parent.isValid())
        return {};

    return Fd (::openat (location.parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Makes the folder only when the Location's node says nothing is there; an existing folder keeps
// its mode and owner. The process's umask still applies to the mode of a new one.
juce::Result SafeFs::ensureFolder (Location& location, int mode, int uid, int gid)
{
    if (! location.node.exists)
    {
        if (::mkdirat (location.parent.get(), location.name.toRawUTF8(), static_cast<mode_t> (mode)) != 0 && errno != EEXIST)
            return failure ("mkdir", errno, location.path);

        if (uid >= 0 || gid >= 0)
            ::fchownat (location.parent.get(), location.name.toRawUTF8(), static_cast<uid_t> (uid), static_cast<gid_t> (gid), AT_SYMLINK_NOFOLLOW);

        // Refreshed so that the test below and later users of the Location see what now stands
        // there, including something another process put there first.
        location.node = nodeAt (location.parent.get(), location.name.toRawUTF8());
    }

    if (! location.node.isDirectory)
        return juce::Result::fail ("Not a real folder: " + location.path.getFullPathName());

    return juce::Result::ok();
}

// Hands out a descriptor only for the very file the Location describes; on failure, opened is left
// invalid.
juce::Result SafeFs::openCheckedFile (const Location& location, Fd& opened)
{
    opened = {};
    // O_NONBLOCK keeps a FIFO without a writer from holding up the open; the regular-file test
    // then refuses it.
    Fd fd (::openat (location.parent.get(), location.name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));

    if (! fd.isValid())
        return failure ("open", errno, location.path);

    struct stat info
    {
    };

    if (::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return juce::Result::fail ("Not a regular file: " + location.path.getFullPathName());

    // The name may have been swapped since it was checked: what was checked must be what is read.
    const auto node = nodeFromStat (info);

    // Owner and link count are compared too: the same file given away or hard-linked since it was
    // located is no longer the one that was checked.
    if (! node.isSameObject (location.node) || node.uid != location.node.uid || node.links != location.node.links)
        return juce::Result::fail ("File changed while it was being checked: " + location.path.getFullPathName());

    opened = std::move (fd);
    return juce::Result::ok();
}

juce::Result SafeFs::readFile (const Location& location, size_t maxBytes, juce::MemoryBlock& data)
{
    Fd fd;

    if (auto opened = openCheckedFile (location, fd); opened.failed())
        return opened;

    struct stat info
    {
    };

    if (::fstat (fd.get(), &info) != 0)
        return failure ("stat", errno, location.path);

    // Tested before the block is sized, so an oversized file costs no memory.
    if (static_cast<juce::uint64> (info.st_size) > maxBytes)
        return juce::Result::fail ("File too large: " + location.path.getFullPathName());

    data.setSize (static_cast<size_t> (info.st_size));
    // Trims the block to the bytes that arrived, in case the file shrank after its size was taken.
    data.setSize (readUpTo (fd.get(), data.getData(), data.getSize()));
    return juce::Result::ok();
}

juce::Result SafeFs::writeFileIn (const Fd& folder, const juce::String& name, const void* data, size_t size, int mode, int uid, int gid)
{
    return replaceFileAtomicallyAt (folder.get(), name, data, size, mode, uid, gid);
}

juce::Result SafeFs::writeNewFileIn (const Fd& folder, const juce::String& name, const void* data, size_t size, int mode, int uid, int gid)
{
    return replaceFileAtomicallyAt (folder.get(), name, data, size, mode, uid, gid, AtomicWrite::intoNewFolder);
}

juce::Result SafeFs::syncFileSystem (const Fd& folder)
{
    return syncFileSystemOf (folder.get());
}

juce::Result SafeFs::copyFileInto (const Location& source,
                                   const Fd& folder,
                                   const juce::String& name,
                                   int mode,
                                   int uid,
                                   int gid,
                                   const std::function<bool()>& shouldStop,
                                   const BlockObserver& onCopied,
                                   juce::int64 maxBytes)
{
    // The source goes through the same check as a read, so a file swapped since it was located is
    // refused before anything is created in the target folder.
    Fd input;

    if (auto opened = openCheckedFile (source, input); opened.failed())
        return opened;

    const auto existing = nodeAt (folder.get(), name.toRawUTF8());

    // A regular file or a link may be replaced; the final rename replaces the link itself and
    // leaves its target alone. Folders, FIFOs, sockets and devices are refused before any data is
    // copied.
    if (existing.exists && ! existing.isRegular && ! existing.isLink)
        return juce::Result::fail ("Something other than a file is in the way: " + name);

    const auto tempName = temporaryName (name);
    // O_EXCL guarantees a new file, never one that somebody else placed under this name. Only the
    // plain permission bits are given here; the full mode follows once the content is complete.
    Fd output (::openat (folder.get(), tempName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t> (mode & 0777)));

    if (! output.isValid())
        return juce::Result::fail (because ("Cannot create a file beside " + name, errno));

    // Removes the temporary file on every failure after its creation. The message is passed as an
    // argument, so errno is read into it before unlinkat can change it.
    auto abandon = [&] (const juce::String& why)
    {
        ::unlinkat (folder.get(), tempName.toRawUTF8(), 0);
        return juce::Result::fail (why);
    };

    std::vector<char> buffer (1 << 16);
    juce::int64 copied = 0;

    for (;;)
    {
        auto count = ::read (input.get(), buffer.data(), buffer.size());

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return abandon ("Read failed (" + juce::String (errno) + "): " + source.path.getFullPathName());

        if (count == 0)
            break;

        // Asked once for each block of up to 65536 bytes, so a stop takes effect after the read in
        // progress.
        if (shouldStop != nullptr && shouldStop())
            return abandon ("Stopped while copying " + name);

        copied += count;

        // A negative maxBytes means no limit. The test comes before the write: with a limit of
        // 100, a block that brings the total to 101 isn't written.
        if (maxBytes >= 0 && copied > maxBytes)
            return abandon ("File changed while it was being copied: " + source.path.getFullPathName());

        if (! writeAll (output.get(), buffer.data(), static_cast<size_t> (count)))
            return abandon (because ("Cannot write " + name, errno));

        // The observer gets the blocks in file order and only after they have been written, so
        // what it has seen is what the new file holds.
        if (onCopied != nullptr)
            onCopied (buffer.data(), static_cast<size_t> (count));
    }

    // The owner is set before the mode because chown can clear the set-user-ID and set-group-ID
    // bits, which the fchmod below then sets as asked.
    if ((uid >= 0 || gid >= 0) && ::fchown (output.get(), static_cast<uid_t> (uid), static_cast<gid_t> (gid)) != 0)
        return abandon ("Cannot set the owner of " + name + " (" + juce::String (errno) + ")");

    // fsync comes before the rename, so that after a crash the final name doesn't stand for
    // content that never reached the disk.
    if (::fchmod (output.get(), static_cast<mode_t> (mode)) != 0 || ::fsync (output.get()) != 0)
        return abandon (because ("Cannot finish " + name, errno));

    output = Fd();

    // Within one folder the rename is atomic: others see the old entry or the complete new file,
    // nothing in between.
    if (::renameat (folder.get(), tempName.toRawUTF8(), folder.get(), name.toRawUTF8()) != 0)
        return abandon ("Cannot put " + name + " in place (" + juce::String (errno) + ")");

    return juce::Result::ok();
}

// Subfolders aren't entered, and links are left out even when they lead to a file. Files come in
// byte order of their names; without a filter all of them are taken.
std::vector<SafeFs::Entry> SafeFs::filesOfFolder (const Fd& from, const EntryFilter& accept)
{
    std::vector<Entry> files;

    for (auto& raw : listNames (from.get()))
    {
        // The lookup uses the raw bytes, since the decoded text may differ from the name on disk.
        Entry entry { juce::String::fromUTF8 (raw.c_str()), nodeAt (from.get(), raw.c_str()) };

        if (entry.node.isRegular && (accept == nullptr || accept (entry.name, entry.node)))
            files.push_back (std::move (entry));
    }

    return files;
}

// Returns -1 when the folder isn't open or can't be asked, so that 0 still means a full file
// system.
juce::int64 SafeFs::freeBytesIn (const Fd& folder)
{
    struct statvfs info
    {
    };

    if (! folder.isValid() || ::fstatvfs (folder.get(), &info) != 0)
        return -1;

    // f_bavail leaves out blocks reserved for privileged users, and f_frsize is the unit it counts
    // in: 1000 blocks of 4096 bytes give 4096000. The product is capped so that it can't turn
    // negative in the signed result.
    const auto bytes = static_cast<unsigned long long> (info.f_bavail) * static_cast<unsigned long long> (info.f_frsize);
    return static_cast<juce::int64> (std::min<unsigned long long> (bytes, static_cast<unsigned long long> (std::numeric_limits<juce::int64>::max())));
}

// False when the Location held no entry to begin with, but true when the entry was there and has
// disappeared since. The device noted in the Location is the only file system the removal touches.
bool SafeFs::removeRecursively (const Location& location, int onlyOwner, int orOwner)
{
    if (! location.parent.isValid() || ! location.node.exists)
        return false;

    return removeEntry (location.parent.get(), location.name.toStdString(), location.node.device, { onlyOwner, orOwner });
}

// The folder itself stays. A duplicate is handed on because removeChildren() takes over and closes
// the descriptor it is given.
bool SafeFs::emptyFolder (const Fd& folder, int onlyOwner, int orOwner)
{
    const auto node = nodeOf (folder);
    return node.isDirectory && removeChildren (folder.duplicate(), node.device, { onlyOwner, orOwner });
}

juce::Result SafeFs::moveEntry (const Fd& from, const juce::String& name, const Fd& to, const juce::String& newName)
{
    // A slash would let a name reach outside the two open folders.
    if (! from.isValid() || ! to.isValid() || name.containsChar ('/') || newName.containsChar ('/'))
        return juce::Result::fail ("Cannot move " + name + ": no such folder");

    // RENAME_NOREPLACE makes an existing target an error instead of overwriting it. Like every
    // rename it works within one file system only; across two it fails with EXDEV.
    if (::renameat2 (from.get(), name.toRawUTF8(), to.get(), newName.toRawUTF8(), RENAME_NOREPLACE) != 0)
        return juce::Result::fail (because ("Cannot move " + name + " to " + newName, errno));

    return juce::Result::ok();
}

// For callers that need a path but should reach this very folder: with process 4321, descriptor 7
// and name "a.txt" it gives /proc/4321/fd/7/a.txt. The path works only while that descriptor stays
// open in this process.
juce::File SafeFs::pathThrough (const Fd& folder, const juce::String& name)
{
    if (! folder.isValid() || name.containsChar ('/'))
        return {};

    // The process's own entry by number, not /proc/self: a child resolves it too.
    const juce::File path ("/proc/" + juce::String ((int) ::getpid()) + "/fd/" + juce::String (folder.get()));
    return name.isEmpty() ? path : path.getChildFile (name);
}

juce::Result SafeFs::makeFolderBeside (const Fd& folder, const juce::File& folderPath, int mode, int uid, int gid, Location& made)
{
    // Only a name that is already taken leads to another try; any other error ends the loop at
    // once.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // Padding keeps the digits at 16 even for small numbers, so 1f becomes 000000000000001f.
        // isNameMadeBeside() relies on that fixed length.
        const auto name = besidePrefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', besideDigits) + besideSuffix;

        if (::mkdirat (folder.get(), name.toRawUTF8(), static_cast<mode_t> (mode)) != 0)
        {
            if (errno == EEXIST)
                continue;

            return juce::Result::fail (because ("Cannot make a folder in " + folderPath.getFullPathName(), errno));
        }

        // Others who may rename entries in the folder can put their own under the new name
        // at once: what is opened there must be this process's, and it is changed only
        // through that descriptor.
        made = childOf (folder, folderPath, name);
        const Fd opened (::openat (folder.get(), name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Replaces the node childOf() looked up by name with that of the opened folder. If the
        // open failed, the node is empty and the next test refuses it.
        made.node = nodeOf (opened);

        if (! made.node.isDirectory || made.node.uid != (int) ::geteuid())
            return juce::Result::fail ("Not a real folder: " + made.path.getFullPathName());

        if ((uid >= 0 || gid >= 0) && ::fchown (opened.get(), static_cast<uid_t> (uid), static_cast<gid_t> (gid)) != 0)
        {
            // Saved because the lookup and the removal below can overwrite errno.
            const auto error = errno;

            // Removes the new folder only while its name still leads to it, so an entry that has
            // taken its place is left alone.
            if (childOf (folder, folderPath, name).node.isSameObject (made.node))
                ::unlinkat (folder.get(), name.toRawUTF8(), AT_REMOVEDIR);

            return juce::Result::fail (because ("Cannot set the owner of a folder in " + folderPath.getFullPathName(), error));
        }

        // Read again so that the node carries the owner just set; later comparisons with the
        // Location would otherwise see the old one.
        made.node = nodeOf (opened);
        return juce::Result::ok();
    }

    return juce::Result::fail ("No free name for a folder in " + folderPath.getFullPathName());
}

// Must stay in step with the names makeFolderBeside() builds. They have 8 + 16 + 4 = 28
// characters, as in .kestro-00000000000000ff.new. The length test comes first, so the middle part
// is exactly the 16 digits; an upper-case digit is refused.
bool SafeFs::isNameMadeBeside (const juce::String& name)
{
    const int prefixLength = (int) std::strlen (besidePrefix);
    return name.length() == prefixLength + besideDigits + (int) std::strlen (besideSuffix)
           && name.startsWith (besidePrefix) && name.endsWith (besideSuffix)
           && name.substring (prefixLength, prefixLength + besideDigits).containsOnly ("0123456789abcdef");
}

juce::StringArray SafeFs::namesIn (const Fd& folder)
{
    juce::StringArray names;

    if (folder.isValid())
        for (auto& name : listNames (folder.get()))
            names.add (juce::String::fromUTF8 (name.c_str()));

    return names;
}

// Puts one entry in the place of another in a single step. When the target exists the two swap
// names, so the old entry is afterwards found under from and is left for the caller to deal with.
juce::Result SafeFs::replaceEntry (const Fd& folder, const juce::String& from, const juce::String& to)
{
    const auto existing = nodeAt (folder.get(), to.toRawUTF8());
    // If the target appears or vanishes after the lookup, the chosen flag no longer fits and the
    // rename fails: an exchange needs both names and RENAME_NOREPLACE a free one. So nothing is
    // overwritten unseen.
    const unsigned int flags = existing.exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;

    if (::renameat2 (folder.get(), from.toRawUTF8(), folder.get(), to.toRawUTF8(), flags) != 0)
        return juce::Result::fail (because ("Cannot put " + to + " in place", errno));

    return juce::Result::ok();
}

// Removes one file, link or empty folder; a folder with contents makes it fail. It goes by what
// stands there now, not by the node in the Location, and returns false when nothing does.
bool SafeFs::removeOne (const Location& location)
{
    if (! location.parent.isValid())
        return false;

    const auto node = nodeAt (location.parent.get(), location.name.toRawUTF8());

    if (! node.exists)
        return false;

    return ::unlinkat (location.parent.get(), location.name.toRawUTF8(), node.isDirectory ? AT_REMOVEDIR : 0) == 0;
}

// Succeeds when a regular file is already there and leaves its content, mode and owner untouched.
// A link, folder or anything else under the name is a failure.
juce::Result SafeFs::createEmptyFile (const Fd& folder, const juce::String& name, int mode, int uid, int gid)
{
    Fd fd (::openat (folder.get(), name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t> (mode)));

    if (! fd.isValid())
    {
        if (errno == EEXIST && nodeAt (folder.get(), name.toRawUTF8()).isRegular)
            return juce::Result::ok();

        return juce::Result::fail ("Cannot create " + name + " (" + juce::String (errno) + ")");
    }

    if (uid >= 0 || gid >= 0)
        ::fchown (fd.get(), static_cast<uid_t> (uid), static_cast<gid_t> (gid));

    return juce::Result::ok();
}

// An unreadable start folder gives an empty list, the same as no match. Files are reported by
// path, built from the Location's path and the names met on the way.
juce::Array<juce::File> SafeFs::findFiles (const Location& folder, const juce::String& wildcards, int maxDepth, WalkCount* count)
{
    juce::Array<juce::File> found;
    WalkCount unbounded;
    // The caller's count isn't reset here, so passing the same one to several searches makes them
    // share one bound.
    auto& counted = count != nullptr ? *count : unbounded;
    const auto fd = openFolder (folder);

    if (! fd.isValid())
        return found;

    // Patterns are split at semicolons only, as in "*.txt;*.md"; a space next to one stays part of
    // the pattern.
    collectFiles (fd.get(), folder.path, juce::StringArray::fromTokens (wildcards, ";", {}), 0, maxDepth, counted, found);
    return found;
}

// fchmod doesn't work on an O_PATH descriptor, so the folder is opened for reading first. A link
// under the name makes that fail, and its target keeps its mode.
bool SafeFs::changeFolderMode (const Location& location, int mode)
{
    const auto fd = openFolder (location);
    return fd.isValid() && ::fchmod (fd.get(), static_cast<mode_t> (mode)) == 0;
}

// An id of -1 stays as it is. For a link the owner of the link itself changes, not that of its
// target.
bool SafeFs::changeOwner (const Location& location, int uid, int gid)
{
    return ::fchownat (location.parent.get(), location.name.toRawUTF8(), static_cast<uid_t> (uid), static_cast<gid_t> (gid), AT_SYMLINK_NOFOLLOW) == 0;
}
} // namespace kestro::platform
