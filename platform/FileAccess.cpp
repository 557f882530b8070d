/*
 * Gives a group access to a file, a folder or a whole tree by adding permission bits, and sets a
 * default ACL on folders for what is created in them later. The entry points end in grantOpened,
 * which resolves the group, treats the item itself and then, if asked, walks the tree below. Items
 * are inspected by name, opened without following links and compared with what was inspected;
 * changes then go through the descriptor, so a later rename can't redirect them. Skipped items
 * count as success, while the first real error ends the work and leaves earlier changes in place.
 */
#include "platform/FileAccess.h"
#include "platform/FileDescriptor.h"
#include "platform/Folders.h"
#include "platform/Identity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace kestro::platform
{
namespace
{
    constexpr int maxDepth = 64;
    const char* const defaultAclName = "system.posix_acl_default";

    // On-disk form of a POSIX ACL xattr: a version word, then fixed-size entries.
    constexpr juce::uint32 aclVersion = 2;
    constexpr juce::uint16 aclUserObj = 0x01;
    constexpr juce::uint16 aclGroupObj = 0x04;
    constexpr juce::uint16 aclMask = 0x10;
    constexpr juce::uint16 aclOther = 0x20;
    // Stored as the id of entries that name no particular user or group.
    constexpr juce::uint32 aclUndefinedId = 0xffffffffu;

    // Copied to and from the attribute as raw bytes, so the layout must stay 2 + 2 + 4 = 8 bytes
    // without padding.
    struct AclEntry
    {
        juce::uint16 tag;
        juce::uint16 perm;
        juce::uint32 id;
    };

    juce::Result callFailed (const char* call, int error, const juce::String& path)
    {
        return juce::Result::fail (juce::String (call) + " failed (" + juce::String (error) + "): " + path);
    }

    // Returns only the bits to be ORed into the present mode. Folders also get set-group-ID, so
    // new entries inherit the folder's group, and write access includes search because names can't
    // be created without it. A file gets group execute with a read level only if its owner can
    // execute it: for readWrite, 0644 becomes 0664 and 0755 becomes 0775.
    mode_t bitsToAdd (const struct stat& st, int level)
    {
        const bool isFolder = S_ISDIR (st.st_mode);
        const bool ownerExec = (st.st_mode & S_IXUSR) != 0;

        if (isFolder)
        {
            switch (level)
            {
                case FileAccess::read:
                    return S_IRGRP | S_IXGRP | S_ISGID;
                case FileAccess::write:
                case FileAccess::readWrite:
                    return S_IRWXG | S_ISGID;
                default:
                    return 0;
            }
        }

        switch (level)
        {
            case FileAccess::read:
                return S_IRGRP | (ownerExec ? S_IXGRP : 0);
            case FileAccess::write:
                return S_IWGRP;
            case FileAccess::readWrite:
                return S_IRGRP | S_IWGRP | (ownerExec ? S_IXGRP : 0);
            default:
                return 0;
        }
    }

    /** New files below the folder take their mode from this instead of the creator's
            umask, so the grant reaches what is written later. Existing entries only gain bits. */
    juce::Result applyDefaultAcl (int fd, mode_t folderMode, const juce::String& path)
    {
        // For a folder mode of 02775 this gives 7. The mask of 5 on the next line keeps read and
        // execute for others but drops write, so 02777 gives them 5.
        const auto groupPerm = (juce::uint16) ((folderMode >> 3) & 7);
        const auto otherPerm = (juce::uint16) (folderMode & 5);

        std::vector<AclEntry> entries;
        std::vector<char> existing (4096);
        const auto size = fgetxattr (fd, defaultAclName, existing.data(), existing.size());

        // ENODATA only means that the folder has no default ACL yet. An attribute larger than the
        // buffer fails with ERANGE and is reported, not cut short.
        if (size < 0 && errno != ENODATA)
        {
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                return juce::Result::ok();

            return callFailed ("fgetxattr", errno, path);
        }

        if (size >= (ssize_t) sizeof (juce::uint32))
        {
            juce::uint32 version = 0;
            std::memcpy (&version, existing.data(), sizeof (version));

            // An attribute of 28 bytes holds (28 - 4) / 8 = 3 entries.
            const auto count = ((size_t) size - sizeof (version)) / sizeof (AclEntry);
            if (version == aclVersion)
            {
                entries.resize (count);
                std::memcpy (entries.data(), existing.data() + sizeof (version), count * sizeof (AclEntry));
            }
        }

        if (entries.empty())
        {
            // Owner, group and others are the smallest set the kernel accepts as an ACL.
            entries = { { aclUserObj, 7, aclUndefinedId },
                        { aclGroupObj, groupPerm, aclUndefinedId },
                        { aclOther, otherPerm, aclUndefinedId } };
        }
        else
        {
            // An existing ACL is widened, not replaced: entries for named users, named groups and
            // others keep their rights. The mask must grow along with the group entry, because it
            // caps what the group effectively gets.
            for (auto& e : entries)
            {
                if (e.tag == aclUserObj)
                    e.perm |= 7;
                else if (e.tag == aclGroupObj || e.tag == aclMask)
                    e.perm |= groupPerm;
            }
        }

        std::vector<char> blob (sizeof (juce::uint32) + entries.size() * sizeof (AclEntry));
        std::memcpy (blob.data(), &aclVersion, sizeof (aclVersion));
        std::memcpy (blob.data() + sizeof (aclVersion), entries.data(), entries.size() * sizeof (AclEntry));

        if (fsetxattr (fd, defaultAclName, blob.data(), blob.size(), 0) != 0)
        {
            // A file system without ACLs is no failure; the mode bits set earlier have to do.
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                return juce::Result::ok();

            return callFailed ("fsetxattr", errno, path);
        }

        return juce::Result::ok();
    }

    // Changes one item through its descriptor: group first, then mode, then the default ACL for a
    // folder. The order matters, since bits added before the group change would go to the old
    // group. A negative gid leaves the group as it is, and an unknown level changes nothing.
    juce::Result applyToOpenItem (int fd, const struct stat& opened, int level, int gid, const juce::String& path)
    {
        // A file with several names could be a planted hard link to something else.
        if (S_ISREG (opened.st_mode) && opened.st_nlink > 1)
            return juce::Result::ok();

        if (level < FileAccess::read || level > FileAccess::readWrite)
            return juce::Result::ok();

        struct stat st = opened;

        if (gid >= 0 && st.st_gid != (gid_t) gid)
        {
            if (fchown (fd, (uid_t) -1, (gid_t) gid) != 0)
                return callFailed ("fchown", errno, path);

            // Changing the group can clear set-id bits; start from what is there now.
            if (fstat (fd, &st) != 0)
                return callFailed ("fstat", errno, path);
        }

        // Bits are only added, and never write for others.
        const auto oldMode = (mode_t) (st.st_mode & 07777);
        // A folder with mode 0750 and level read becomes 02750: the group could already read and
        // enter it, so only set-group-ID is new.
        const auto newMode = (mode_t) (oldMode | bitsToAdd (st, level));

        if (newMode != oldMode && fchmod (fd, newMode) != 0)
            return callFailed ("fchmod", errno, path);

        // Done even when the mode was already right, since the default ACL may still be missing.
        if (S_ISDIR (st.st_mode))
            return applyDefaultAcl (fd, newMode, path);

        return juce::Result::ok();
    }

    // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place, and O_DIRECTORY
    // makes it fail if a folder was replaced by something else. O_NOFOLLOW covers only the last
    // part of the name. A negative dirFd means that name is an ordinary path.
    int openNoFollow (int dirFd, const char* name, bool isFolder)
    {
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
        return dirFd >= 0 ? ::openat (dirFd, name, flags) : ::open (name, flags);
    }

    // Device and inode together identify a file; either one alone can repeat.
    bool sameItem (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    // A negative onlyOwner accepts every owner.
    bool isOwnedBy (const struct stat& st, int onlyOwner)
    {
        return onlyOwner < 0 || st.st_uid == (uid_t) onlyOwner;
    }

    // Treats each entry of an open folder and then descends into it through the entry's own
    // descriptor, never by its path, which serves only for messages. Folders beyond the depth
    // limit are left unchanged without an error.
    juce::Result walkFolder (int dirFd, const juce::String& dirPath, dev_t rootDevice, int level, int gid, int onlyOwner, int depth)
    {
        if (depth > maxDepth)
            return juce::Result::ok();

        juce::StringArray names;
        {
            // Opens the folder a second time because closedir closes the descriptor it was given,
            // while dirFd belongs to the caller and is still needed for the entries.
            const int listFd = ::openat (dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (listFd < 0)
                return callFailed ("open", errno, dirPath);

            DIR* dir = fdopendir (listFd);
            if (dir == nullptr)
            {
                // Saved first, since close may overwrite errno. The descriptor is closed by hand
                // because fdopendir takes it over only on success.
                const auto error = errno;
                ::close (listFd);
                return callFailed ("fdopendir", error, dirPath);
            }

            while (auto* entry = readdir (dir))
            {
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.add (juce::String::fromUTF8 (entry->d_name));
            }

            closedir (dir);
        }

        // The names were collected and the listing closed beforehand, so the recursion doesn't
        // hold a directory stream open for every level.
        for (const auto& name : names)
        {
            const auto childPath = dirPath + "/" + name;
            struct stat before
            {
            };

            if (fstatat (dirFd, name.toRawUTF8(), &before, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile

            const bool isFolder = S_ISDIR (before.st_mode);

            // Links, devices, pipes and sockets are left alone, as is anything mounted below
            // and, when asked, anything of another owner with all it holds.
            if ((! isFolder && ! S_ISREG (before.st_mode)) || before.st_dev != rootDevice || ! isOwnedBy (before, onlyOwner))
                continue;

            const FileDescriptor child (openNoFollow (dirFd, name.toRawUTF8(), isFolder));
            if (child.get() < 0)
            {
                if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR)
                    continue; // swapped for a link or removed meanwhile
                return callFailed ("open", errno, childPath);
            }

            struct stat opened
            {
            };
            if (fstat (child.get(), &opened) != 0)
                return callFailed ("fstat", errno, childPath);

            // The name may have come to mean another item between fstatat and open, so identity
            // and owner are checked again on what was really opened.
            if (! sameItem (before, opened) || ! isOwnedBy (opened, onlyOwner))
                continue;

            auto result = applyToOpenItem (child.get(), opened, level, gid, childPath);
            if (result.failed())
                return result;

            if (isFolder)
            {
                result = walkFolder (child.get(), childPath, rootDevice, level, gid, onlyOwner, depth + 1);
                if (result.failed())
                    return result;
            }
        }

        return juce::Result::ok();
    }
} // namespace

juce::String FileAccess::grantGroupName()
{
    // An empty KESTRO_GROUP counts as unset.
    if (const char* env = std::getenv ("KESTRO_GROUP"); env != nullptr && *env != 0)
        return juce::String::fromUTF8 (env);

    return "kestro";
}

// Sets the given mode exactly, so it can also remove bits, unlike grant, which only adds them. The
// owner stays the same. In a sandbox, or when the group is unknown, it returns false without
// touching the folder.
bool FileAccess::shareFolderWithGroup (const juce::File& target, const juce::String& groupName, int mode)
{
    if (Folders::isSandboxed())
        return false;

    const int gid = Identity::groupIdOf (groupName);

    if (gid < 0)
        return false;

    const FileDescriptor fd (::open (target.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (! fd.isValid())
        return false;

    // If fchown fails, fchmod is not called, so the mode isn't opened to the wrong group and errno
    // still belongs to the call that failed.
    if (fchown (fd.get(), (uid_t) -1, (gid_t) gid) != 0 || fchmod (fd.get(), (mode_t) mode) != 0)
    {
        juce::Logger::writeToLog ("Sharing a folder with its group failed: " + juce::String (strerror (errno)) + ": " + target.getFullPathName());
        return false;
    }

    return true;
}

namespace
{
    /** The group the grants go to; -1 in a sandbox, where a non-root owner can't hand files to another group. */
    juce::Result grantGroup (int& gid)
    {
        // A gid of -1 goes with both success (sandbox, keep the group) and failure (group not
        // found), so callers must test the result, not the number.
        gid = -1;

        if (Folders::isSandboxed())
            return juce::Result::ok();

        const auto group = FileAccess::grantGroupName();
        gid = Identity::groupIdOf (group);
        return gid >= 0 ? juce::Result::ok() : juce::Result::fail ("Cannot grant access; group not found: " + group);
    }

    juce::Result grantOpened (int fd, const juce::String& text, int level, bool recursive, int onlyOwner)
    {
        struct stat opened
        {
        };

        if (fstat (fd, &opened) != 0)
            return callFailed ("fstat", errno, text);

        const bool isFolder = S_ISDIR (opened.st_mode);

        // Other kinds of item and other owners' items are passed over as success, before the group
        // is even looked up.
        if ((! isFolder && ! S_ISREG (opened.st_mode)) || ! isOwnedBy (opened, onlyOwner))
            return juce::Result::ok();

        int gid = -1;

        if (auto group = grantGroup (gid); group.failed())
            return group;

        auto result = applyToOpenItem (fd, opened, level, gid, text);

        if (result.failed() || ! recursive || ! isFolder)
            return result;

        // The starting folder's device goes along as the boundary that keeps the walk off other
        // mounts. Its entries count as depth 1.
        return walkFolder (fd, text, opened.st_dev, level, gid, onlyOwner, 1);
    }
} // namespace

juce::Result FileAccess::grant (const juce::File& path, int level, bool recursive)
{
    const auto text = path.getFullPathName();
    struct stat before
    {
    };

    if (text.isEmpty() || lstat (text.toRawUTF8(), &before) != 0)
        return juce::Result::fail ("Cannot grant access; path does not exist: " + text);

    if (S_ISLNK (before.st_mode))
        return juce::Result::fail ("Cannot grant access; path is a symbolic link: " + text);

    int gid = -1;

    // Looked up before the kind of item is checked, so an unknown group is an error here even for
    // a pipe or socket; grantIn returns success for those first.
    if (const auto group = grantGroup (gid); group.failed())
        return group;

    const bool isFolder = S_ISDIR (before.st_mode);
    if (! isFolder && ! S_ISREG (before.st_mode))
        return juce::Result::ok();

    const FileDescriptor item (openNoFollow (-1, text.toRawUTF8(), isFolder));
    if (item.get() < 0)
    {
        // ELOOP means that a link took the path's place after lstat had seen something else.
        if (errno == ELOOP)
            return juce::Result::fail ("Cannot grant access; path is a symbolic link: " + text);
        return callFailed ("open", errno, text);
    }

    struct stat opened
    {
    };
    if (fstat (item.get(), &opened) != 0)
        return callFailed ("fstat", errno, text);

    if (! sameItem (before, opened))
        return juce::Result::fail ("Cannot grant access; path is a symbolic link: " + text);

    return grantOpened (item.get(), text, level, recursive, -1);
}

// The caller has already opened the item, so there is no name to inspect or compare here; path is
// used only for messages and child paths.
juce::Result FileAccess::grant (const FileDescriptor& item, const juce::String& path, int level, bool recursive, int onlyOwner)
{
    if (! item.isValid())
        return juce::Result::fail ("Cannot grant access; path does not exist: " + path);

    return grantOpened (item.get(), path, level, recursive, onlyOwner);
}

juce::Result FileAccess::grantIn (const FileDescriptor& folder, const juce::String& name, const juce::String& path, int level, bool recursive, int onlyOwner)
{
    struct stat before
    {
    };

    // The name must be a single entry of the folder. With a slash in it, links in the middle of
    // the path would be followed, since the no-follow flags guard only the last part.
    if (! folder.isValid() || name.isEmpty() || name.containsChar ('/') || fstatat (folder.get(), name.toRawUTF8(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return juce::Result::fail ("Cannot grant access; path does not exist: " + path);

    if (S_ISLNK (before.st_mode))
        return juce::Result::fail ("Cannot grant access; path is a symbolic link: " + path);

    const bool isFolder = S_ISDIR (before.st_mode);

    if (! isFolder && ! S_ISREG (before.st_mode))
        return juce::Result::ok();

    const FileDescriptor item (openNoFollow (folder.get(), name.toRawUTF8(), isFolder));

    if (item.get() < 0)
        return errno == ELOOP ? juce::Result::fail ("Cannot grant access; path is a symbolic link: " + path) : callFailed ("open", errno, path);

    struct stat opened
    {
    };

    // The same inspect, open and compare sequence as for a full path, but relative to the folder's
    // descriptor, so renaming the folder meanwhile makes no difference.
    if (fstat (item.get(), &opened) != 0 || ! sameItem (before, opened))
        return juce::Result::fail ("Cannot grant access; path is a symbolic link: " + path);

    return grantOpened (item.get(), path, level, recursive, onlyOwner);
}
} // namespace kestro::platform
