/*
 * Checks that granting access changes the mode and group of the items meant and of nothing else.
 * Most tests build items in a GrantEnvironment, call FileAccess::grant, and read the result back
 * through FileInfo. They give items to another group or owner, which needs root, so they are
 * skipped for other users. One test goes further and has a process of user 65534 try real writes
 * before and after the grant. The last one runs in a sandbox, where the mode changes but the group
 * stays.
 */
#include "platform/FileAccess.h"
#include "platform/FileInfo.h"
#include "platform/Identity.h"
#include "support/Peer.h"
#include "support/Sandbox.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

using kestro::platform::FileAccess;
using kestro::platform::FileInfo;

namespace
{
/** Grants outside sandbox mode to the group "nogroup", which the uid-65534 peer belongs to. */
class GrantEnvironment
{
public:
    // The two variables belong to the whole process, so their values are kept for the destructor
    // to put back. KESTRO_SANDBOX must be unset, as in sandbox mode a grant would leave the group
    // alone.
    GrantEnvironment()
    {
        saveAndUnset ("KESTRO_SANDBOX", sandbox, hadSandbox);
        saveAndUnset ("KESTRO_GROUP", group, hadGroup);
        setenv ("KESTRO_GROUP", "nogroup", 1);
        // A name of its own: tests running side by side in other processes would pick the same
        // "next free" name before either made it.
        root = juce::File ("/tmp").getChildFile ("kestro-grant-" + juce::Uuid().toDashedString());
        root.createDirectory();
        // Set explicitly so that the umask has no say: user 65534 has to pass through this folder
        // to reach the items inside.
        FileInfo::setMode (root, 0755);
    }

    ~GrantEnvironment()
    {
        // The false means that symbolic links are not followed, so the links some tests make are
        // removed and the things they point to aren't emptied through them.
        root.deleteRecursively (false);
        restore ("KESTRO_SANDBOX", sandbox, hadSandbox);
        restore ("KESTRO_GROUP", group, hadGroup);
    }

    // Makes a file or folder and any missing parents. Only the item itself gets the mode, parents
    // keep the default one; it is set last, so neither the umask nor the writing of content
    // affects it.
    juce::File make (const juce::String& relative, bool folder, int mode) const
    {
        auto f = root.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        if (folder)
            f.createDirectory();
        else
            f.replaceWithText ("x");
        FileInfo::setMode (f, mode);
        return f;
    }

    juce::File root;

private:
    // Whether the variable existed is kept apart from its text, since a variable set to nothing is
    // not the same as one not set, and restoring must tell them apart.
    static void saveAndUnset (const char* name, juce::String& value, bool& had)
    {
        const char* v = std::getenv (name);
        had = v != nullptr;
        value = had ? juce::String (v) : juce::String();
        unsetenv (name);
    }

    static void restore (const char* name, const juce::String& value, bool had)
    {
        if (had)
            setenv (name, value.toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    juce::String sandbox, group;
    bool hadSandbox = false, hadGroup = false;
};

bool hasDefaultAcl (const juce::File& folder)
{
    // With no buffer and size 0 the call returns the length of the attribute, or -1 when there is
    // none, so nothing has to be read.
    return getxattr (folder.getFullPathName().toRawUTF8(), "system.posix_acl_default", nullptr, 0) > 0;
}

// The id expected for the group "nogroup". The peer's user id is the same number.
constexpr int nogroupId = 65534;
} // namespace

// One fresh item per row, granted without going into folders, then compared for mode, group and,
// on folders, the default ACL.
TEST (FileAccess, ModeTable)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "changing an item's group needs root";

    struct Case
    {
        const char* name;
        bool folder;
        int startMode;
        // 0 is read, 1 is write, 2 is both. Any other value succeeds but must leave the item as it
        // was.
        int level;
        int expectedMode;
    };

    // Only the group's bits are added to. A file at 0600 with level 0 gains 040 and becomes 0640;
    // at 0700 the owner may execute, so the group gains 050 and it becomes 0750. Folders also get
    // the set-group-id bit 02000, and level 1 gives them all three group bits: 0700 becomes 02770.
    const Case cases[] = {
        { "file read", false, 0600, 0, 0640 },
        { "exec file read", false, 0700, 0, 0750 },
        { "file write", false, 0600, 1, 0620 },
        { "file read write", false, 0600, 2, 0660 },
        { "exec file read write", false, 0744, 2, 0774 },
        { "others keep their bits", false, 0606, 2, 0666 },
        { "unknown level", false, 0600, 3, 0600 },
        { "folder read", true, 0700, 0, 02750 },
        { "folder write", true, 0700, 1, 02770 },
        { "folder read write", true, 0755, 2, 02775 },
        { "folder unknown level", true, 0700, -1, 0700 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GrantEnvironment env;
        const auto item = env.make ("item", c.folder, c.startMode);

        const auto result = FileAccess::grant (item, c.level, false);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto info = FileInfo::of (item);
        EXPECT_EQ (info.mode, c.expectedMode) << std::oct << info.mode;
        EXPECT_EQ ((info.mode & 02) != 0, (c.startMode & 02) != 0) << "others' write never added";

        const bool granted = c.level >= 0 && c.level <= 2;
        // The items are made by root, so their group is 0 until a grant changes it.
        EXPECT_EQ (info.groupId, granted ? nogroupId : 0);
        // A folder's default ACL is passed on to items created in it later; files have none, so
        // only folders are checked.
        if (c.folder)
            EXPECT_EQ (hasDefaultAcl (item), granted);
    }
}

// A recursive grant on a tree holding links of both kinds must change the tree's own entries and
// nothing outside it.
TEST (FileAccess, LinksAreNeverFollowed)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "changing an item's group needs root";

    GrantEnvironment env;
    const auto victim = env.make ("outside/victim.txt", false, 0600);
    const auto victimFolder = env.make ("outside/victim-folder", true, 0700);
    const auto tree = env.make ("tree", true, 0700);
    env.make ("tree/sub/inner.txt", false, 0600);
    // This folder was made only as a parent and has the default mode. Starting from 0700 makes
    // sure that the 02770 expected below comes from the grant.
    FileInfo::setMode (tree.getChildFile ("sub"), 0700);
    ASSERT_TRUE (FileInfo::createSymbolicLink (tree.getChildFile ("link-to-file"), victim.getFullPathName()));
    ASSERT_TRUE (FileInfo::createSymbolicLink (tree.getChildFile ("sub/link-to-folder"), victimFolder.getFullPathName()));

    // A second name of a file outside could hand that file out; such files are skipped.
    ASSERT_EQ (link (victim.getFullPathName().toRawUTF8(), tree.getChildFile ("hardlink.txt").getFullPathName().toRawUTF8()), 0);

    // Succeeds in spite of the links, which are passed over and not treated as errors.
    const auto result = FileAccess::grant (tree, FileAccess::readWrite, true);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (FileInfo::of (tree.getChildFile ("sub/inner.txt")).mode, 0660);
    EXPECT_EQ (FileInfo::of (tree.getChildFile ("sub")).mode, 02770);

    // The hard link shares its mode and group with victim.txt, so looking at the file outside also
    // shows whether it was changed through its second name.
    for (const auto& untouched : { victim, victimFolder })
    {
        const auto info = FileInfo::of (untouched);
        EXPECT_EQ (info.groupId, 0) << untouched.getFullPathName();
        EXPECT_EQ (info.mode & 0777, untouched == victim ? 0600 : 0700) << untouched.getFullPathName();
    }

    EXPECT_TRUE (FileInfo::of (tree.getChildFile ("link-to-file")).isLink);

    // A link given as the item itself is refused with an error, unlike one met inside a tree.
    const auto linkResult = FileAccess::grant (tree.getChildFile ("link-to-file"), FileAccess::readWrite, true);
    EXPECT_EQ (linkResult.getErrorMessage(), "Cannot grant access; path is a symbolic link: " + tree.getChildFile ("link-to-file").getFullPathName());

    const auto missing = env.root.getChildFile ("missing");
    EXPECT_EQ (FileAccess::grant (missing, 2, true).getErrorMessage(), "Cannot grant access; path does not exist: " + missing.getFullPathName());
    // An empty file has an empty path, so the message ends right after the colon.
    EXPECT_EQ (FileAccess::grant (juce::File(), 2, true).getErrorMessage(), "Cannot grant access; path does not exist: ");
}

// This form of grant works on an open folder and takes the id of the one owner whose entries may
// change, here 0 for root. Entries of user 65534 lie beside root's at the top and also hold one of
// root's.
TEST (FileAccess, AGrantForOneOwnerLeavesOtherOwnersEntriesAsTheyAre)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "giving items to another owner needs root";

    // A shared folder where another user keeps a private folder, and a file of root's inside it.
    GrantEnvironment env;
    const auto tree = env.make ("tree", true, 0755);
    const auto own = env.make ("tree/own.txt", false, 0600);
    const auto theirs = env.make ("tree/theirs", true, 0700);
    const auto theirFile = env.make ("tree/theirs/private.txt", false, 0600);
    // Root's own file, but below a folder of another user. It stays unchanged only if the grant
    // doesn't go into that folder at all.
    const auto rootsInTheirs = env.make ("tree/theirs/roots.txt", false, 0600);
    const auto theirTopFile = env.make ("tree/private.txt", false, 0600);

    for (const auto& f : { theirs, theirFile, theirTopFile })
        ASSERT_TRUE (FileInfo::setOwner (f, 65534, 65534));

    const kestro::platform::FileDescriptor fd (::open (tree.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
    // Root's entries change as usual: the folder goes from 0755 to 02775 and own.txt from 0600 to
    // 0660.
    const auto result = FileAccess::grant (fd, tree.getFullPathName(), FileAccess::readWrite, true, 0);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (FileInfo::of (tree).mode, 02775);
    EXPECT_EQ (FileInfo::of (own).mode, 0660);

    struct Case
    {
        juce::File item;
        int mode, group;
    };

    // The group is compared as well as the mode: 65534 for what was given away, and still 0 for
    // root's file inside.
    const Case untouched[] = { { theirs, 0700, 65534 }, { theirFile, 0600, 65534 }, { theirTopFile, 0600, 65534 }, { rootsInTheirs, 0600, 0 } };

    for (const auto& c : untouched)
    {
        SCOPED_TRACE (c.item.getFullPathName());
        EXPECT_EQ (FileInfo::of (c.item).mode, c.mode);
        EXPECT_EQ (FileInfo::of (c.item).groupId, c.group);
    }

    // Nor is the item itself changed when it is another's.
    const kestro::platform::FileDescriptor theirsFd (::open (theirs.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
    // Being another owner's item is no error; the grant reports success and changes nothing.
    EXPECT_TRUE (FileAccess::grant (theirsFd, theirs.getFullPathName(), FileAccess::readWrite, true, 0).wasOk());
    EXPECT_EQ (FileInfo::of (theirs).mode, 0700);
    EXPECT_EQ (FileInfo::of (rootsInTheirs).mode, 0600);
}

// The group is looked up before the item is touched, so the mode must still be 0600 after the
// failure.
TEST (FileAccess, UnknownGroupFails)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "changing an item's group needs root";

    GrantEnvironment env;
    // Replaces the name the environment has just set. Its destructor restores the value from
    // before the test all the same.
    setenv ("KESTRO_GROUP", "kestro-no-such-group", 1);
    const auto item = env.make ("item", false, 0600);
    EXPECT_EQ (FileAccess::grant (item, 2, false).getErrorMessage(), "Cannot grant access; group not found: kestro-no-such-group");
    EXPECT_EQ (FileInfo::of (item).mode, 0600);
}

// The modes alone don't prove that access works, so a process of the other user tries to create
// one file and overwrite another, before the grant and after it.
TEST (FileAccess, GroupMemberGainsAccess)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "the uid-65534 peer needs root";

    GrantEnvironment env;
    // With 0750 and group 0, user 65534 counts as "others" and can't even enter the folder, so
    // both first writes must be refused.
    const auto folder = env.make ("shared", true, 0750);
    const auto existing = env.make ("shared/existing.txt", false, 0640);
    const auto created = folder.getChildFile ("created.txt");

    auto before = kestro::test::runAsUser65534 ({ "write", created.getFullPathName(), "peer" });
    // Makes sure that the peer ran and answered, so a failed start isn't taken for a refused
    // write.
    ASSERT_TRUE (before.json.isObject()) << before.output;
    EXPECT_FALSE ((bool) before.json["ok"]) << before.output;
    auto beforeWrite = kestro::test::runAsUser65534 ({ "write", existing.getFullPathName(), "peer" });
    EXPECT_FALSE ((bool) beforeWrite.json["ok"]) << beforeWrite.output;

    // Has to be recursive: the new file needs only the folder's group bits, but existing.txt must
    // itself go from 0640 to 0660.
    ASSERT_TRUE (FileAccess::grant (folder, FileAccess::readWrite, true).wasOk());

    auto after = kestro::test::runAsUser65534 ({ "write", created.getFullPathName(), "peer" });
    EXPECT_TRUE ((bool) after.json["ok"]) << after.output;
    auto afterWrite = kestro::test::runAsUser65534 ({ "write", existing.getFullPathName(), "peer" });
    EXPECT_TRUE ((bool) afterWrite.json["ok"]) << afterWrite.output;

    // Group ownership reaches new items through the folder's set-group-id bit.
    EXPECT_EQ (FileInfo::of (created).groupId, nogroupId);
}

// Needs no root, because in sandbox mode only the mode changes: 0600 becomes 0660 and the group is
// the one the file already had.
TEST (FileAccess, SandboxKeepsTheGroup)
{
    kestro::test::Sandbox sandbox;
    const auto item = sandbox.root().getChildFile ("commonAppData/item");
    item.getParentDirectory().createDirectory();
    item.replaceWithText ("x");
    FileInfo::setMode (item, 0600);
    const auto groupBefore = FileInfo::of (item).groupId;

    ASSERT_TRUE (FileAccess::grant (item, FileAccess::readWrite, false).wasOk());
    EXPECT_EQ (FileInfo::of (item).mode, 0660);
    EXPECT_EQ (FileInfo::of (item).groupId, groupBefore);
}
