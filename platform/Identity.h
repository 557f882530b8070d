#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace kestro::platform
{
    /** Who this process runs as. */
    struct Identity
    {
        static int effectiveUserId();
        static int effectiveGroupId();
        static bool isRoot();

        /** The account name of the effective user (from the password database, never $USER). */
        static juce::String userName();

        /** Home folder: $HOME when absolute, else the password database entry. */
        static juce::File homeFolder();

        /** Name and home of any uid; empty when unknown. */
        static juce::String userNameOf (int uid);
        static juce::File homeFolderOf (int uid);

        /** Which of these uids name an account of the password database. Each is looked up
            while there are at most maxLookups of them; past that the database is listed once
            and at most maxLookups of those it did not list are looked up (a directory that
            lists no one answers only those). */
        static std::set<int> existingUsers (const std::set<int>& uids, int maxLookups);

        /** Numeric id of a group name, or -1. */
        static int groupIdOf (const juce::String& groupName);

        /** True when uid belongs to gid (primary or supplementary). */
        static bool isUserInGroup (int uid, int gid);

        /** Privileged: root, or in sandbox mode the owner of the sandbox folder. */
        static bool isPrivileged();

        /** Drops this process to uid:gid with no supplementary groups, for good.
            Only for single-threaded helper programs. */
        static juce::Result dropPrivilegesTo (int uid, int gid);
    };
} // namespace kestro::platform
