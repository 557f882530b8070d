/*
 * Holds the rules that both kinds of service manager share, and picks the kind that serves this
 * machine. A stored command line is split into arguments by the Windows quoting rules; its first
 * argument must then pass checks on existence, file type and the ownership of its whole path, and
 * a failure comes back as one of the ServiceManager error numbers. The same ownership test decides
 * whether a single file or folder may be believed. Nothing here keeps state between calls.
 */
#include "platform/ServiceManager.h"
#include "platform/Folders.h"
#include "platform/LocalServiceManager.h"
#include "platform/SystemdServiceManager.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    /** Root, or the sandbox's owner when that is who runs the manager: root never
            believes or runs what another user could have written. */
    bool isOwnerTrusted (uid_t uid)
    {
        if (uid == 0)
            return true;

        // The sandbox owner counts only while this process runs under that same id: a root process
        // working in a sandbox of user 1000 still refuses the files of user 1000.
        return Folders::isSandboxed() && (int) uid == Folders::sandboxOwner() && uid == ::geteuid();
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

            // lstat does not follow links, so a link anywhere on the path is refused, even one
            // that leads to a root-owned program. Mode 0755 passes here, 0775 fails on the group's
            // write bit.
            if (S_ISLNK (st.st_mode) || ! isOwnerTrusted (st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return false;

            if (f.isRoot())
                return true;
        }
    }
} // namespace

std::unique_ptr<ServiceManager> ServiceManager::createForThisMachine (const juce::File& systemdProbe)
{
    // A sandbox is a developer's private machine: systemd knows nothing of it.
    if (! Folders::isSandboxed() && systemdProbe != juce::File())
    {
        struct stat st
        {
        };

        // A link at the probe path is no folder to lstat, so the choice then falls to the local
        // manager.
        if (lstat (systemdProbe.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode))
            return std::make_unique<SystemdServiceManager>();
    }

    return std::make_unique<LocalServiceManager>();
}

bool ServiceManager::isValidName (const juce::String& name)
{
    // The name becomes part of a file name, so a slash and the two dot folders must stay out. A
    // leading hyphen is allowed, which is why systemctl calls need "--" before a unit name.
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

        // Set before the character is looked at, so that an empty pair of quotes still yields an
        // empty argument.
        inArgument = true;

        if (c == '\\')
        {
            // Backslashes are special only in front of a quote, so the whole run is counted first.
            // Three and a quote give one backslash and a literal quote; two and a quote give one
            // backslash and leave the quote for the next round, where it opens or closes quoting.
            // In C:\dir the backslash stays as it is.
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
            // Inside quotes a doubled quote stands for one literal quote and quoting goes on:
            // "a""b" becomes a"b.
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

bool ServiceManager::isWritableOnlyByOwner (const juce::File& path, bool folder)
{
    struct stat st
    {
    };

    return lstat (path.getFullPathName().toRawUTF8(), &st) == 0 && (folder ? S_ISDIR (st.st_mode) : S_ISREG (st.st_mode))
           && isOwnerTrusted (st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int ServiceManager::checkExecutable (const juce::StringArray& args)
{
    if (args.isEmpty() || ! juce::File::isAbsolutePath (args[0]))
        return fileNotFound;

    const juce::File executable (args[0]);
    struct stat st
    {
    };

    if (stat (executable.getFullPathName().toRawUTF8(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? fileNotFound : accessDenied;

    // stat above followed links, so a dangling link has already ended in fileNotFound, while a
    // link to an existing program gets this far and is refused by the path check.
    if (! S_ISREG (st.st_mode) || (st.st_mode & S_IXUSR) == 0 || ! isExecutablePathTrusted (executable))
        return accessDenied;

    return ok;
}

ServiceManager::Config ServiceManager::withInstallSettings (const Config& wanted)
{
    auto config = wanted;

    // The pointers refer to the copy, so the caller's config stays unchanged. A value already set
    // wins over the environment, and an unset variable leaves the field empty.
    for (auto [value, variable] : { std::pair { &config.sandbox, "KESTRO_SANDBOX" }, std::pair { &config.group, "KESTRO_GROUP" } })
        if (value->isEmpty())
            if (const char* set = getenv (variable))
                *value = juce::String::fromUTF8 (set);

    return config;
}
} // namespace kestro::platform
