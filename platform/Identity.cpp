/*
 * Answers who the process runs as and what the user and group databases say about other ids. Names
 * and homes come through lookupUser, while isUserInGroup reads the entry itself because it needs
 * the primary group too. isPrivileged combines the effective uid with the sandbox's owner from
 * Folders, which in turn relies on this code for the home folder and the uid.
 */
#include "platform/Identity.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace kestro::platform
{
    namespace
    {
        bool lookupUser (uid_t uid, juce::String& name, juce::String& home)
        {
            struct passwd pw {};
            struct passwd* result = nullptr;
            std::vector<char> buffer (16384);

            // getpwuid_r returns 0 with a null result when the uid has no entry, so both tests are
            // needed. Callers can't tell a failed lookup from an unknown uid.
            if (getpwuid_r (uid, &pw, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
                return false;

            // The strings in pw point into buffer, which ends with this call, so they are copied
            // out here.
            name = juce::String::fromUTF8 (pw.pw_name);
            home = juce::String::fromUTF8 (pw.pw_dir);
            return true;
        }
    } // namespace

    int Identity::effectiveUserId() { return (int) geteuid(); }
    int Identity::effectiveGroupId() { return (int) getegid(); }
    bool Identity::isRoot() { return geteuid() == 0; }

    juce::String Identity::userName() { return userNameOf ((int) geteuid()); }

    juce::String Identity::userNameOf (int uid)
    {
        juce::String name, home;
        return lookupUser ((uid_t) uid, name, home) ? name : juce::String();
    }

    juce::File Identity::homeFolderOf (int uid)
    {
        juce::String name, home;
        if (lookupUser ((uid_t) uid, name, home) && juce::File::isAbsolutePath (home))
            return juce::File (home);
        return {};
    }

    juce::File Identity::homeFolder()
    {
        if (const char* env = getenv ("HOME"); env != nullptr && juce::File::isAbsolutePath (env))
            return juce::File (juce::String::fromUTF8 (env));

        return homeFolderOf ((int) geteuid());
    }

    std::set<int> Identity::existingUsers (const std::set<int>& uids, int maxLookups)
    {
        std::set<int> found;
        std::vector<char> buffer (16384);
        passwd pw = {};
        passwd* result = nullptr;
        bool listed = false;

        // A lookup can cost tens of microseconds; a list of the whole database costs about one.
        if ((int) uids.size() > maxLookups)
        {
            static std::mutex listing; // the database's listing is one per process
            // setpwent, getpwent_r and endpwent share one position in the database, so two
            // listings at once could each miss entries.
            const std::lock_guard<std::mutex> oneListing (listing);
            setpwent();

            while (getpwent_r (&pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
                if (uids.count ((int) pw.pw_uid) != 0)
                    found.insert ((int) pw.pw_uid);

            endpwent();
            listed = true;
        }

        // Counts only lookups really made. With maxLookups 2 and five uids, of which the listing
        // finds three, the other two are looked up. Had it found one, only the two lowest of the
        // other four would be, as the set is in ascending order.
        int looked = 0;

        for (const auto uid : uids)
        {
            if (looked >= maxLookups)
                break;

            // A negative id is skipped before the cast to uid_t, which would turn it into a large
            // one.
            if (uid < 0 || (listed && found.count (uid) != 0))
                continue;

            ++looked;
            juce::String name, home;

            if (lookupUser ((uid_t) uid, name, home))
                found.insert (uid);
        }

        return found;
    }

    int Identity::groupIdOf (const juce::String& groupName)
    {
        struct group gr {};
        struct group* result = nullptr;
        std::vector<char> buffer (65536);

        if (getgrnam_r (groupName.toRawUTF8(), &gr, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
            return -1;

        return (int) gr.gr_gid;
    }

    bool Identity::isUserInGroup (int uid, int gid)
    {
        struct passwd pw {};
        struct passwd* result = nullptr;
        std::vector<char> buffer (16384);

        if (getpwuid_r ((uid_t) uid, &pw, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
            return false;

        if ((int) pw.pw_gid == gid)
            return true;

        int count = 64;
        std::vector<gid_t> groups ((size_t) count);

        // count goes in as the room available and comes out as the number of groups. For a user in
        // 80 groups the first call fails and sets 80, which sizes the second.
        if (getgrouplist (pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
        {
            groups.resize ((size_t) count);
            if (getgrouplist (pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
                return false;
        }

        // Runs to count, not groups.size(): for a user in 3 groups the other 61 slots hold no
        // answer.
        for (int i = 0; i < count; ++i)
            if ((int) groups[(size_t) i] == gid)
                return true;

        return false;
    }

    bool Identity::isPrivileged()
    {
        if (isRoot())
            return true;

        return Folders::isSandboxed() && Folders::sandboxOwner() == effectiveUserId();
    }
    juce::Result Identity::dropPrivilegesTo (int uid, int gid)
    {
        // The order is fixed: setgroups and setresgid need the rights that setresuid gives up, so
        // the uid goes last. Setting the real, effective and saved ids together leaves none to
        // switch back to. After a failure, the steps already done stay done.
        if (setgroups (0, nullptr) != 0)
            return juce::Result::fail ("setgroups failed: " + juce::String (strerror (errno)));
        if (setresgid ((gid_t) gid, (gid_t) gid, (gid_t) gid) != 0)
            return juce::Result::fail ("setresgid failed: " + juce::String (strerror (errno)));
        if (setresuid ((uid_t) uid, (uid_t) uid, (uid_t) uid) != 0)
            return juce::Result::fail ("setresuid failed: " + juce::String (strerror (errno)));
        return juce::Result::ok();
    }
} // namespace kestro::platform
