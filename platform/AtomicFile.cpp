/*
 * Replaces a file so that readers see either the old content or the new, never a part. The new
 * content goes into a temporary file in the same folder, gets its owner and mode, and is then
 * renamed over the target; replaceWithHardLink does the same with a second link to an existing
 * file. Work goes through a folder descriptor, so temporary file and target stay in one folder
 * even if its path changes. The fault hook lets tests make a step fail with a chosen error number.
 */
#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
    namespace
    {
        std::function<int (AtomicStep)>& faultHook()
        {
            // Local statics are created on first use, so the hook can be set at any time during
            // start-up.
            static std::function<int (AtomicStep)> hook;
            return hook;
        }

        juce::CriticalSection& hookLock()
        {
            static juce::CriticalSection lock;
            return lock;
        }

        int injectedFault (AtomicStep step)
        {
            const juce::ScopedLock sl (hookLock());
            // The hook runs with the lock held, so it cannot be replaced while running. Zero means
            // no fault.
            return faultHook() != nullptr ? faultHook() (step) : 0;
        }

        juce::String errorText (const juce::String& what, int err, const juce::String& path)
        {
            return what + " failed (" + juce::String (strerror (err)) + "): " + path;
        }

        // A writer may take this long between creating its temporary file and renaming it.
        constexpr time_t staleTemporaryAgeSeconds = 10 * 60;

        /** True for "." + name + "." + 1 to 16 hex digits + ".tmp": the temporary names of name. */
        bool isTemporaryNameOf (const char* entry, const std::string& name)
        {
            const std::string text (entry);
            const std::string prefix = "." + name + ".";
            const std::string suffix = ".tmp";

            // For "a.txt" the prefix ".a.txt." has 7 characters and the suffix 4, so
            // ".a.txt.3f.tmp" with 13 passes and leaves "3f". The length test demands at least one
            // digit and keeps prefix and suffix from overlapping.
            if (text.size() <= prefix.size() + suffix.size() || text.compare (0, prefix.size(), prefix) != 0
                || text.compare (text.size() - suffix.size(), suffix.size(), suffix) != 0)
                return false;

            const auto digits = text.substr (prefix.size(), text.size() - prefix.size() - suffix.size());
            // A 64-bit number has at most 16 hex digits, written here in lower case.
            return digits.size() <= 16 && digits.find_first_not_of ("0123456789abcdef") == std::string::npos;
        }

        /** Removes the temporary files of name that a killed writer left behind: only our own,
            only regular files, only when they are clearly abandoned. */
        void sweepStaleTemporaries (int folderFd, const juce::String& name)
        {
            // The listing needs a descriptor of its own, because closedir closes the one it was
            // given and folderFd belongs to the caller.
            const int listFd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (listFd < 0)
                return;

            DIR* folder = ::fdopendir (listFd);

            if (folder == nullptr)
            {
                ::close (listFd);
                // When fdopendir fails it has not taken the descriptor over, hence the close
                // above.
                return;
            }

            const std::string target (name.toRawUTF8());
            const auto now = ::time (nullptr);

            while (const auto* entry = ::readdir (folder))
            {
                struct stat info {};

                // The age test spares a writer still at work: a file last changed 600 seconds ago
                // stays, one at 601 goes.
                if (isTemporaryNameOf (entry->d_name, target)
                    && ::fstatat (folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
                    && now - info.st_mtime > staleTemporaryAgeSeconds)
                    ::unlinkat (folderFd, entry->d_name, 0);
            }

            ::closedir (folder);
        }
    } // namespace

    void setAtomicFileFaultHookForTests (std::function<int (AtomicStep)> hook)
    {
        const juce::ScopedLock sl (hookLock());
        faultHook() = std::move (hook);
    }

    // Only a standalone write sweeps old temporaries and syncs the file and its folder. Otherwise
    // the content may not be on disk when this returns; one syncFileSystemOf call can flush many
    // such writes together.
    juce::Result replaceFileAtomicallyAt (int folderFd, const juce::String& name, const void* data, size_t size, int mode, int uid, int gid, AtomicWrite how)
    {
        if (name.isEmpty() || name.containsChar ('/'))
            return juce::Result::fail ("Invalid file name: " + name);

        const bool standalone = how == AtomicWrite::standalone;

        if (standalone)
            sweepStaleTemporaries (folderFd, name);

        const auto tempName = "." + name + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp";
        if (const int err = injectedFault (AtomicStep::open))
            return juce::Result::fail (errorText ("open", err, tempName));

        // O_EXCL makes a name clash an error instead of writing into another writer's file. Mode
        // 0600 keeps the content private until the owner and final mode are set.
        FileDescriptor file (::openat (folderFd, tempName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (! file.isValid())
            return juce::Result::fail (errorText ("open", errno, tempName));

        // Removes the temporary file on any later failure. err is passed by value, so the unlink
        // cannot overwrite the error being reported.
        auto fail = [&] (const juce::String& what, int err) {
            ::unlinkat (folderFd, tempName.toRawUTF8(), 0);
            return juce::Result::fail (errorText (what, err, name));
        };

        // An id of -1 tells fchown to leave it unchanged, so uid 1000 with gid -1 changes only the
        // owner. This comes before fchmod because changing the owner can clear the set-id bits.
        if ((uid >= 0 || gid >= 0) && ::fchown (file.get(), (uid_t) uid, (gid_t) gid) != 0)
            return fail ("fchown", errno);

        // Unlike the mode given to openat, this one is not reduced by the umask.
        if (::fchmod (file.get(), (mode_t) mode) != 0)
            return fail ("fchmod", errno);

        if (size > 0)
            if (const int err = injectedFault (AtomicStep::write))
                return fail ("write", err);

        if (! writeAll (file.get(), data, size))
            return fail ("write", errno);

        if (const int err = injectedFault (AtomicStep::sync))
            return fail ("fsync", err);

        // The data must reach the disk before the rename; otherwise a crash could leave the name
        // on an incomplete file.
        if (standalone && ::fsync (file.get()) != 0)
            return fail ("fsync", errno);

        // Closing can report a late write error, so it is checked while the old file is still in
        // place.
        if (! file.close())
            return fail ("close", errno);

        if (const int err = injectedFault (AtomicStep::rename))
            return fail ("rename", err);

        if (::renameat (folderFd, tempName.toRawUTF8(), folderFd, name.toRawUTF8()) != 0)
            return fail ("rename", errno);

        // The replacement has already happened, so a failure here is only logged and the result
        // stays ok.
        if (standalone && ::fsync (folderFd) != 0)
            juce::Logger::writeToLog ("Folder sync failed after replacing " + name + ": " + juce::String (strerror (errno)));

        return juce::Result::ok();
    }

    juce::Result syncFileSystemOf (int fd)
    {
        if (::syncfs (fd) != 0)
            return juce::Result::fail ("syncfs failed (" + juce::String (strerror (errno)) + ")");

        return juce::Result::ok();
    }

    // Makes link a second name for existing. A hard link cannot be created over a name in use, so
    // it gets a temporary name first and is then renamed over link.
    juce::Result replaceWithHardLink (const juce::File& existing, const juce::File& link)
    {
        // Both names are resolved through the one folder descriptor opened below.
        if (existing.getParentDirectory() != link.getParentDirectory() || link.getFileName().isEmpty())
            return juce::Result::fail ("Not in one folder: " + existing.getFullPathName() + ", " + link.getFullPathName());

        const auto parent = link.getParentDirectory();
        const FileDescriptor folder (::open (parent.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (! folder.isValid())
            return juce::Result::fail (errorText ("open", errno, parent.getFullPathName()));

        const auto name = link.getFileName();
        struct stat info {};

        if (::fstatat (folder.get(), existing.getFileName().toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return juce::Result::fail (errorText ("stat", errno, existing.getFullPathName()));

        if (! S_ISREG (info.st_mode))
            return juce::Result::fail ("Not a regular file: " + existing.getFullPathName());

        sweepStaleTemporaries (folder.get(), name);

        const auto tempName = "." + name + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp";

        if (::linkat (folder.get(), existing.getFileName().toRawUTF8(), folder.get(), tempName.toRawUTF8(), 0) != 0)
            return juce::Result::fail (errorText ("link", errno, tempName));

        const auto renamed = ::renameat (folder.get(), tempName.toRawUTF8(), folder.get(), name.toRawUTF8()) == 0;
        // Saved at once, since the unlink below can change errno.
        const auto err = errno;

        // When link already named the same file, rename leaves both names in place.
        ::unlinkat (folder.get(), tempName.toRawUTF8(), 0);

        if (! renamed)
            return juce::Result::fail (errorText ("rename", err, name));

        return juce::Result::ok();
    }

    juce::Result replaceFileAtomically (const juce::File& target, const void* data, size_t size, int mode)
    {
        if (target == juce::File())
            return juce::Result::fail ("No file to write");

        const auto parent = target.getParentDirectory();
        const FileDescriptor folder (::open (parent.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (! folder.isValid())
            return juce::Result::fail (errorText ("open", errno, parent.getFullPathName()));

        // The ids of -1 leave the new file with the owner and group it was created with.
        auto result = replaceFileAtomicallyAt (folder.get(), target.getFileName(), data, size, mode, -1, -1);

        // The inner messages name only the file, so the folder is added here.
        if (result.failed())
            return juce::Result::fail (result.getErrorMessage() + " (in " + parent.getFullPathName() + ")");

        return result;
    }
} // namespace kestro::platform
