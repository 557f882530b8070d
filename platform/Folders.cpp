/*
 * Turns a folder kind into a usable path, and builds and checks paths below a base folder.
 * folder() is the entry point: with a sandbox set it makes a folder named after the kind inside
 * it, otherwise realFolder works from the environment, the home folder and fixed system paths.
 * Path functions report failure with an empty juce::File, so each result is tested before a child
 * is added. Nothing is cached: the environment is read again on every call.
 */
#include "platform/Folders.h"
#include "platform/FileDescriptor.h"
#include "platform/Identity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
    namespace
    {
        // An unset variable and an empty one both give an empty string, so an empty KESTRO_SANDBOX
        // counts as no sandbox.
        juce::String environment (const char* name)
        {
            const char* value = getenv (name);
            return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
        }

        juce::File absoluteFromEnvironment (const char* name)
        {
            const auto value = environment (name);
            return juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File();
        }

        // O_DIRECTORY makes the open fail on anything but a folder. parent may be AT_FDCWD when
        // name is an absolute path; callers add O_NOFOLLOW where a link as the last component must
        // be refused.
        FileDescriptor openFolder (int parent, const char* name, int flags)
        {
            return FileDescriptor (openat (parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
        }

        /** The folder name inside an open folder, made with mode (the umask not applied) when
            missing, and opened. Made and set through descriptors (mkdirat, then fchmod on the new
            folder opened without following), so a link swapped in between is never followed.
            Invalid when something else is in the way. */
        FileDescriptor makeFolderIn (const FileDescriptor& parent, const juce::String& name, mode_t mode)
        {
            if (! parent.isValid())
                return {};

            // Only a folder made by this call gets its mode set below; one that was already there
            // keeps the mode it has.
            const bool made = mkdirat (parent.get(), name.toRawUTF8(), mode) == 0;

            if (! made && errno != EEXIST)
                return {};

            auto fd = openFolder (parent.get(), name.toRawUTF8(), O_NOFOLLOW);

            // mkdirat takes the umask's bits away: under umask 077 a mode of 0755 yields 0700
            // until fchmod sets it.
            if (! fd.isValid() || (made && fchmod (fd.get(), mode) != 0))
                return {};

            return fd;
        }

        /** A folder that must be ours alone: a real folder owned by the euid, group and others cleared. */
        juce::File ensurePrivateFolder (const FileDescriptor& parent, const juce::File& f)
        {
            // Owner and mode are read and changed through this one descriptor, so they concern the
            // very folder opened, whatever happens to its name meanwhile.
            const auto fd = makeFolderIn (parent, f.getFileName(), 0700);
            struct stat st {};

            if (! fd.isValid() || fstat (fd.get(), &st) != 0)
                return {};

            if ((int) st.st_uid != Identity::effectiveUserId())
            {
                juce::Logger::writeToLog ("Private temporary folder is owned by another user: " + f.getFullPathName());
                return {};
            }

            // 077 picks out the bits of group and others: 0755 leaves 055, so the mode is reset to
            // 0700, while 0700 leaves 0 and isn't touched.
            if ((st.st_mode & 077) != 0 && fchmod (fd.get(), 0700) != 0)
                return {};

            return f;
        }

        /** The same below a folder named by the user's own settings, made when missing. */
        juce::File ensurePrivateFolder (const juce::File& f)
        {
            const auto parent = f.getParentDirectory();

            if (f == juce::File() || (! parent.isDirectory() && ! parent.createDirectory()))
                return {};

            // The parent may be reached through a link, hence no O_NOFOLLOW here; makeFolderIn
            // still refuses a link at the last name.
            return ensurePrivateFolder (openFolder (AT_FDCWD, parent.getFullPathName().toRawUTF8(), 0), f);
        }

        /** XDG_DOCUMENTS_DIR and XDG_DESKTOP_DIR from user-dirs.dirs, else the plain default. */
        juce::File xdgUserFolder (const juce::String& key, const juce::String& fallback)
        {
            const auto home = Identity::homeFolder();
            if (home == juce::File())
                return {};

            const auto config = folder (FolderKind::userAppData);
            if (config != juce::File())
            {
                juce::StringArray lines;
                lines.addLines (config.getChildFile ("user-dirs.dirs").loadFileAsString());

                for (auto line : lines)
                {
                    line = line.trim();
                    // With the "=" in the match, a longer key that starts the same doesn't count,
                    // nor does a line that begins with "#".
                    if (! line.startsWith (key + "="))
                        continue;

                    auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();

                    // "$HOME/" is six characters, so "$HOME/Papers" leaves "Papers" to go below
                    // home. A value in none of the three forms is passed over, and a later line
                    // with the same key can still set the folder.
                    if (value.startsWith ("$HOME/"))
                        return home.getChildFile (value.substring (6));
                    if (value == "$HOME")
                        return home;
                    if (juce::File::isAbsolutePath (value))
                        return juce::File (value);
                }
            }

            return home.getChildFile (fallback);
        }

        // Reached only without a sandbox, since folder() returns earlier otherwise. That is why
        // the plug-in kinds can ask pluginRoots here without it calling back into folder()
        // endlessly.
        juce::File realFolder (FolderKind kind)
        {
            switch (kind)
            {
                case FolderKind::userAppData:
                {
                    if (auto xdg = absoluteFromEnvironment ("XDG_CONFIG_HOME"); xdg != juce::File())
                        return xdg;
                    const auto home = Identity::homeFolder();
                    return home != juce::File() ? home.getChildFile (".config") : juce::File();
                }
                case FolderKind::commonAppData: return juce::File ("/var/lib");
                case FolderKind::programFiles:  return juce::File ("/opt");
                case FolderKind::documents:     return xdgUserFolder ("XDG_DOCUMENTS_DIR", "Documents");
                case FolderKind::desktop:       return xdgUserFolder ("XDG_DESKTOP_DIR", "Desktop");
                case FolderKind::home:          return Identity::homeFolder();
                case FolderKind::temp:
                {
                    auto cache = absoluteFromEnvironment ("XDG_CACHE_HOME");
                    if (cache == juce::File())
                    {
                        const auto home = Identity::homeFolder();
                        if (home == juce::File())
                            return {};
                        cache = home.getChildFile (".cache");
                    }
                    return ensurePrivateFolder (cache.getChildFile ("kestro-tmp"));
                }
                case FolderKind::runtime:     return juce::File ("/run/kestro");
                case FolderKind::serviceLogs: return juce::File ("/var/log/kestro");
                case FolderKind::vst3:
                case FolderKind::vst2:
                {
                    const auto roots = pluginRoots (kind);
                    return roots.isEmpty() ? juce::File() : roots.getFirst();
                }
                case FolderKind::aax:
                default: return {};
            }
        }
    } // namespace

    // These strings are folder names inside the sandbox, so changing one makes folder() use a
    // different folder in sandboxes that already exist. An empty result tells folder() that the
    // kind has none.
    juce::String kindName (FolderKind kind)
    {
        switch (kind)
        {
            case FolderKind::userAppData:   return "userAppData";
            case FolderKind::commonAppData: return "commonAppData";
            case FolderKind::programFiles:  return "programFiles";
            case FolderKind::documents:     return "documents";
            case FolderKind::desktop:       return "desktop";
            case FolderKind::home:          return "home";
            case FolderKind::temp:          return "temp";
            case FolderKind::runtime:       return "runtime";
            case FolderKind::serviceLogs:   return "serviceLogs";
            case FolderKind::vst3:          return "vst3";
            case FolderKind::vst2:          return "vst2";
            case FolderKind::aax:
            default:                        return {};
        }
    }

    // True as soon as the variable holds text, valid or not. A bad path thus makes folder() return
    // an empty File instead of falling back to the machine's real folders.
    bool Folders::isSandboxed() { return environment ("KESTRO_SANDBOX").isNotEmpty(); }

    juce::Result Folders::checkSandbox()
    {
        if (! isSandboxed())
            return juce::Result::ok();

        const auto path = environment ("KESTRO_SANDBOX");

        if (! juce::File::isAbsolutePath (path))
            return juce::Result::fail ("KESTRO_SANDBOX must be an absolute path: " + path);

        struct stat st {};
        // lstat looks at the name itself; stat would follow a link, and the link test below could
        // never be true.
        if (lstat (path.toRawUTF8(), &st) != 0)
            return juce::Result::fail ("KESTRO_SANDBOX does not exist: " + path);
        if (S_ISLNK (st.st_mode))
            return juce::Result::fail ("KESTRO_SANDBOX is a symbolic link: " + path);
        if (! S_ISDIR (st.st_mode))
            return juce::Result::fail ("KESTRO_SANDBOX is not a folder: " + path);
        // 022 holds the write bits of group and others: 0775 leaves 020 and fails, 0755 leaves 0
        // and passes.
        if ((st.st_mode & 022) != 0)
            return juce::Result::fail ("KESTRO_SANDBOX is writable by group or others: " + path);

        return juce::Result::ok();
    }

    // Repeats the whole check on each call, so a sandbox made writable for others while the
    // program runs no longer resolves.
    juce::File Folders::sandboxRoot()
    {
        if (! isSandboxed() || checkSandbox().failed())
            return {};
        return juce::File (environment ("KESTRO_SANDBOX"));
    }

    int Folders::sandboxOwner()
    {
        const auto root = sandboxRoot();
        struct stat st {};
        // No sandbox, a failed check and a failed stat all give -1, which matches no effective uid
        // in Identity::isPrivileged.
        if (root == juce::File() || stat (root.getFullPathName().toRawUTF8(), &st) != 0)
            return -1;
        return (int) st.st_uid;
    }

    juce::File folder (FolderKind kind)
    {
        if (kind == FolderKind::aax)
            return {};

        if (Folders::isSandboxed())
        {
            const auto root = Folders::sandboxRoot();
            const auto name = kindName (kind);

            if (root == juce::File() || name.isEmpty())
                return {};

            // Made below the sandbox's own descriptor: its owner may swap names inside it.
            const auto rootFd = openFolder (AT_FDCWD, root.getFullPathName().toRawUTF8(), O_NOFOLLOW);
            const auto f = root.getChildFile (name);

            // temp gets the owner check and 0700; the other kinds are made with 0755, or keep
            // their mode if they exist.
            if (kind == FolderKind::temp)
                return ensurePrivateFolder (rootFd, f);

            return makeFolderIn (rootFd, name, 0755).isValid() ? f : juce::File();
        }

        return realFolder (kind);
    }

    juce::Array<juce::File> pluginRoots (FolderKind kind)
    {
        if (kind != FolderKind::vst3 && kind != FolderKind::vst2)
            return {};

        if (Folders::isSandboxed())
        {
            const auto f = folder (kind);
            return f != juce::File() ? juce::Array<juce::File> { f } : juce::Array<juce::File>();
        }

        const bool isVst3 = kind == FolderKind::vst3;
        juce::Array<juce::File> roots;

        // The order matters, because realFolder takes the first entry as the kind's folder.
        // Without a home the list starts at /usr/lib.
        if (const auto home = Identity::homeFolder(); home != juce::File())
            roots.add (home.getChildFile (isVst3 ? ".vst3" : ".vst"));

        roots.add (juce::File (isVst3 ? "/usr/lib/vst3" : "/usr/lib/vst"));
        roots.add (juce::File (isVst3 ? "/usr/local/lib/vst3" : "/usr/local/lib/vst"));
        return roots;
    }

    juce::File privateTemp() { return folder (FolderKind::temp); }

    // Climbs first, then makes folders on the way back: for /a/b/c with only /a there, it calls
    // itself for /a/b, which finds /a and makes b, and then c is made. On failure, folders made so
    // far stay.
    juce::Result createFolderTree (const juce::File& target, int mode)
    {
        if (target == juce::File())
            return juce::Result::fail ("No folder given");

        if (target.isDirectory())
            return juce::Result::ok();

        // The root folder is its own parent, which ends the climb.
        if (const auto parent = target.getParentDirectory(); parent != target)
            if (const auto made = createFolderTree (parent, mode); made.failed())
                return made;

        const auto path = target.getFullPathName();

        if (::mkdir (path.toRawUTF8(), (mode_t) mode) != 0)
        {
            // Another process may have made the folder since the test above; that counts as
            // success, and its mode is left alone.
            if (errno == EEXIST && target.isDirectory())
                return juce::Result::ok();

            return juce::Result::fail (juce::String (strerror (errno)) + ": " + path);
        }

        if (::chmod (path.toRawUTF8(), (mode_t) mode) != 0)
            return juce::Result::fail (juce::String (strerror (errno)) + ": " + path);

        return juce::Result::ok();
    }

    bool isPlainName (const juce::String& name)
    {
        if (name.isEmpty() || name == "." || name == "..")
            return false;

        // The limit is in UTF-8 bytes, not characters: 128 times "é" is 256 bytes and is refused.
        // A backslash is refused too, although Linux allows it in a name.
        if (name.containsAnyOf ("/\\") || strlen (name.toRawUTF8()) > 255)
            return false;

        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return false;

        return true;
    }

    juce::File childNamed (const juce::File& base, const juce::String& name)
    {
        return isPlainName (name) ? childPath (base, name) : juce::File();
    }

    juce::File childPath (const juce::File& base, const juce::String& relativePath)
    {
        if (base == juce::File() || relativePath.isEmpty() || juce::File::isAbsolutePath (relativePath))
            return {};

        const auto child = base.getChildFile (relativePath);
        // getChildFile resolves a leading "../", so base /a/b with "../x" gives /a/x, which isn't
        // below the base and is refused. So is ".", which gives the base itself.
        return child.isAChildOf (base) ? child : juce::File();
    }
} // namespace kestro::platform
