// Copy and delete through the real service: inside the allowed areas, and refused outside
// them, through planted links, for "/" and for the area roots.

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "support/CorvaneConsole.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

using backend::installer::WindowsPrivilegedInstallerService;
using kestro::test::CorvaneConsole;

namespace
{
// Gives each test its own sandbox, running service, client and a folder outside the sandbox.
// Members are built in the order declared, so the sandbox exists before common and home are
// derived from its root. They are destroyed in reverse: the client goes before the console, and
// the sandbox goes last.
struct FileFixture : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;
    std::unique_ptr<WindowsPrivilegedInstallerService> client;
    juce::File common = sandbox.root().getChildFile ("commonAppData/Kestro");
    juce::File home = sandbox.root().getChildFile ("home");
    // Lies outside the sandbox and stands for what the service must not touch. The random part of
    // the name keeps runs at the same time apart.
    juce::File victim = juce::File ("/tmp").getChildFile ("kestro-victim-" + juce::Uuid().toString());

    void SetUp() override
    {
        const auto started = console.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
        // The client reaches the service through this socket, so the console is started first.
        client = std::make_unique<WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile());
        // create also makes the missing folder above the file.
        ASSERT_TRUE (victim.getChildFile ("keep.txt").create());
        victim.getChildFile ("keep.txt").replaceWithText ("victim");
    }

    // Runs after each test, so every test here also checks that the file outside kept its text,
    // whatever links led to it.
    void TearDown() override
    {
        EXPECT_EQ (victim.getChildFile ("keep.txt").loadFileAsString(), "victim");
        victim.deleteRecursively();
    }

    // Makes the folders on the way, then returns the file so that a caller can go on from it, for
    // example to its parent folder.
    static juce::File write (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }
};
} // namespace

TEST_F (FileFixture, copiesIntoProtectedFolders)
{
    const auto source = write (home.getChildFile ("Downloads/data.bin"), "new");
    // The destination is a folder that this test does not make. The copy creates it and keeps the
    // source's name, so the result is Zed/one/two/data.bin.
    const auto target = common.getChildFile ("Zed/one/two");

    const auto copied = client->copyResource (source.getFullPathName(), target.getFullPathName());
    ASSERT_TRUE (copied.wasOk()) << copied.getErrorMessage();
    EXPECT_EQ (target.getChildFile ("data.bin").loadFileAsString(), "new");

    // The same request again, now with the target present: the copy has to replace the old
    // content.
    write (source, "newer");
    const auto copiedAgain = client->copyResource (source.getFullPathName(), target.getFullPathName());
    ASSERT_TRUE (copiedAgain.wasOk()) << copiedAgain.getErrorMessage();
    EXPECT_EQ (target.getChildFile ("data.bin").loadFileAsString(), "newer");

    // Copying a file onto itself changes nothing.
    EXPECT_TRUE (client->copyResource (target.getChildFile ("data.bin").getFullPathName(), target.getFullPathName()).wasOk());
    // Source and target were the same file in the last request. A copy that emptied its target
    // before reading would have lost the text.
    EXPECT_EQ (target.getChildFile ("data.bin").loadFileAsString(), "newer");
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Resource copied successfully to " + target.getChildFile ("data.bin").getFullPathName()));
}

TEST_F (FileFixture, refusesCopiesOutsideTheAreas)
{
    const auto source = write (home.getChildFile ("Downloads/data.bin"), "x");
    const auto folderSource = home.getChildFile ("Downloads/folder");
    folderSource.createDirectory();
    // A folder with the source's name stands where the copy would go. The path itself is allowed,
    // so this case fails in the copying and gets another message than the refused paths.
    common.getChildFile ("Zed/blocked/data.bin").createDirectory();
    write (victim.getChildFile ("secret.txt"), "secret");
    home.getChildFile ("link-out").getParentDirectory().createDirectory();
    // The folder outside is the target of both links. One leads out of an area that sources may
    // come from, the other out of an area that copies may go to.
    victim.createSymbolicLink (home.getChildFile ("link-out"), true);
    victim.createSymbolicLink (common.getChildFile ("Zed/link-out"), true);

    struct Case
    {
        juce::String name, source, destination, expected;
    };

    const juce::String noWrite = "Failed. No write access to destination directory.";
    // The expected text shows which check stopped the request. A path of / or with a .. step fails
    // as a parameter, a source outside the areas or behind a link is denied by name, and a refused
    // destination gets the write message. The user's home is allowed as a source but not as a
    // destination.
    const Case cases[] {
        { "destination in the user's own area", source.getFullPathName(), home.getChildFile ("elsewhere").getFullPathName(), noWrite },
        { "destination outside the sandbox", source.getFullPathName(), victim.getFullPathName(), noWrite },
        { "destination is an area root", source.getFullPathName(), common.getFullPathName(), noWrite },
        { "source outside the sandbox", victim.getChildFile ("secret.txt").getFullPathName(), common.getChildFile ("Zed").getFullPathName(), "Access denied: path not allowed: " + victim.getChildFile ("secret.txt").getFullPathName() },
        { "source through a link", home.getChildFile ("link-out/secret.txt").getFullPathName(), common.getChildFile ("Zed").getFullPathName(), "Access denied: path not allowed: " + home.getChildFile ("link-out/secret.txt").getFullPathName() },
        { "source is a folder", folderSource.getFullPathName(), common.getChildFile ("Zed").getFullPathName(), "Source file not found: " + folderSource.getFullPathName() },
        { "a folder in the way", source.getFullPathName(), common.getChildFile ("Zed/blocked").getFullPathName(), "Failed to copy resource, most likely due to permissions." },
        { "root", source.getFullPathName(), "/", "Invalid parameters" },
        { "parent step", source.getFullPathName(), common.getFullPathName() + "/../x", "Invalid parameters" },
        // A link on the way is a refusal, not a folder that failed to appear.
        { "destination through a link", source.getFullPathName(), common.getChildFile ("Zed/link-out/sub").getFullPathName(), noWrite },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A successful result has no error message, so a copy that wrongly went through fails this
        // comparison too.
        EXPECT_EQ (client->copyResource (c.source, c.destination).getErrorMessage(), c.expected);
    }

    // The right message alone does not prove that nothing was written, so two of the refused
    // destinations are looked at as well.
    EXPECT_FALSE (victim.getChildFile ("data.bin").exists());
    EXPECT_FALSE (home.getChildFile ("elsewhere").exists());
}

TEST_F (FileFixture, deletesInsideTheAreasOnly)
{
    const auto tree = common.getChildFile ("Zed/Content");
    write (tree.getChildFile ("a/b/c.txt"), "c");
    write (tree.getChildFile ("d.txt"), "d");
    // Deleting the tree has to remove this link as a link. Following it would delete the file
    // outside, which TearDown would notice.
    victim.createSymbolicLink (tree.getChildFile ("a/link-to-victim"), true);

    ASSERT_TRUE (client->deleteResource (tree.getFullPathName()).wasOk());
    EXPECT_FALSE (tree.exists());

    const auto linkedParent = common.getChildFile ("linked");
    victim.createSymbolicLink (linkedParent, true);
    // The folder is made here so that its refusal below comes from its place and not from its
    // absence.
    const auto ownFolder = sandbox.root().getChildFile ("programFiles/Kestro/Kestro Installer");
    ownFolder.createDirectory();

    struct Case
    {
        juce::String name, path, expected;
    };

    // The missing path is sent with two spaces at its end and reported without them, so it is
    // trimmed on the way. The last path would resolve to common, an area root, but its .. step is
    // refused as a parameter first.
    const Case cases[] {
        { "missing", common.getChildFile ("gone").getFullPathName() + "  ", "Source not found: " + common.getChildFile ("gone").getFullPathName() },
        { "through a link", linkedParent.getChildFile ("keep.txt").getFullPathName(), "Access denied: path not allowed: " + linkedParent.getChildFile ("keep.txt").getFullPathName() },
        { "the link itself", linkedParent.getFullPathName(), "Access denied: path not allowed: " + linkedParent.getFullPathName() },
        { "an area root", common.getFullPathName(), "Access denied: path not allowed: " + common.getFullPathName() },
        { "the service's own folder", ownFolder.getFullPathName(), "Access denied: path not allowed: " + ownFolder.getFullPathName() },
        { "outside the sandbox", victim.getChildFile ("keep.txt").getFullPathName(), "Access denied: path not allowed: " + victim.getChildFile ("keep.txt").getFullPathName() },
        { "the sandbox itself", sandbox.root().getFullPathName(), "Access denied: path not allowed: " + sandbox.root().getFullPathName() },
        { "root", "/", "Invalid parameters" },
        { "parent step", common.getFullPathName() + "/Zed/..", "Invalid parameters" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (client->deleteResource (c.path).getErrorMessage(), c.expected);
    }

    EXPECT_TRUE (ownFolder.isDirectory());
    EXPECT_TRUE (common.isDirectory());

    // The user's own files may go too.
    const auto download = write (home.getChildFile ("Downloads/old.zip"), "z");
    // The user's home accepts deletions, although it is refused as a destination for copies.
    EXPECT_TRUE (client->deleteResource (download.getFullPathName()).wasOk());
    EXPECT_FALSE (download.exists());
}

TEST_F (FileFixture, deletesInTheMachineAreasOnlyWhatTheServiceOrTheCallerOwns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";

    // Another member's entries where every member may make them: alone, or inside a folder of
    // the service's own. The caller here is root, as is the service.
    const auto patches = common.getChildFile ("Zed/Patches");
    const auto theirs = write (patches.getChildFile ("Private/private.txt"), "mine").getParentDirectory();
    const auto ownWithTheirs = patches.getChildFile ("Dusk");
    write (ownWithTheirs.getChildFile ("one.xml"), "one");
    const auto theirsInside = write (ownWithTheirs.getChildFile ("Mine/private.txt"), "mine").getParentDirectory();
    const auto own = write (patches.getChildFile ("Dawn/two.xml"), "two").getParentDirectory();

    // Both folders and their files go to uid 65534 while the folders above stay root's. Private is
    // therefore another's at its top, but Dusk is root's own and holds another's folder further
    // down.
    for (const auto& f : { theirs, theirs.getChildFile ("private.txt"), theirsInside, theirsInside.getChildFile ("private.txt") })
        ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    struct Case
    {
        juce::String name;
        juce::File path;
        juce::String expected;
    };

    // The first two paths are refused before anything is deleted. Dusk passes that check by its
    // owner and fails only during the deletion, hence the other message. Dawn is the one case that
    // succeeds, and a successful result carries no error message.
    const Case cases[] {
        { "another's folder", theirs, "Access denied: path not allowed: " + theirs.getFullPathName() },
        { "another's file", theirs.getChildFile ("private.txt"), "Access denied: path not allowed: " + theirs.getChildFile ("private.txt").getFullPathName() },
        { "the service's folder holding another's", ownWithTheirs, "Failed to delete resource, most likely due to permissions." },
        { "the service's folder", own, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (client->deleteResource (c.path.getFullPathName()).getErrorMessage(), c.expected);
    }

    // The contents are compared, not just the existence, so a file emptied by a refused or
    // half-done deletion would show.
    for (const auto& kept : { theirs, theirsInside })
        EXPECT_EQ (kept.getChildFile ("private.txt").loadFileAsString(), "mine") << kept.getFullPathName();

    // The deletion of Dusk reports a failure and is still partly done: one.xml, which is root's,
    // is gone, while Mine and its file remain.
    EXPECT_FALSE (ownWithTheirs.getChildFile ("one.xml").exists());
    EXPECT_FALSE (own.exists());
}

TEST_F (FileFixture, aMachineRootIsUsedOnlyAsTheFolderFoundAtStart)
{
    const auto source = write (home.getChildFile ("Downloads/plugin.so"), "plug-in");
    const auto vst3 = sandbox.root().getChildFile ("vst3");
    const auto moved = sandbox.root().getChildFile ("vst3-moved");
    const juce::String noWrite = "Failed. No write access to destination directory.";

    // This copy has to work first: it shows that the path is a permitted destination, so the later
    // refusals come from the swapped root.
    ASSERT_TRUE (client->copyResource (source.getFullPathName(), vst3.getChildFile ("Kestro").getFullPathName()).wasOk());
    ASSERT_TRUE (vst3.moveFileTo (moved));

    // The owner of the sandbox swaps the root for a link out of it, then for another folder.
    ASSERT_TRUE (victim.createSymbolicLink (vst3, true));
    // The request is word for word the one accepted above; only what stands at the root's path has
    // changed.
    EXPECT_EQ (client->copyResource (source.getFullPathName(), vst3.getChildFile ("Kestro").getFullPathName()).getErrorMessage(), noWrite);
    EXPECT_FALSE (victim.getChildFile ("Kestro").exists());

    // Deletes the link itself and not the folder it points to.
    ASSERT_TRUE (vst3.deleteFile());
    ASSERT_TRUE (vst3.createDirectory());
    // A real folder at the old path is refused too. The path's spelling is not enough: the root
    // must be the same folder that the service found when it started.
    EXPECT_EQ (client->copyResource (source.getFullPathName(), vst3.getChildFile ("Kestro").getFullPathName()).getErrorMessage(), noWrite);
    EXPECT_FALSE (vst3.getChildFile ("Kestro").exists());
}

TEST_F (FileFixture, aSourceSwappedAfterItsCheckIsNeverCopied)
{
    // A second name for a file outside the user's reach: refused as a source by its link
    // count, and swapped in under the checked name again and again while copies run.
    const auto secret = write (victim.getChildFile ("secret.txt"), "secret");
    const auto downloads = home.getChildFile ("Downloads");
    downloads.createDirectory();
    const auto source = downloads.getChildFile ("data.bin");
    write (source, "plain");
    const auto target = common.getChildFile ("Zed/data.bin");

    std::atomic<bool> stop { false };
    std::thread swapper ([&]
                         {
                             namespace fs = std::filesystem;
                             const fs::path name (source.getFullPathName().toStdString());
                             const fs::path hard (downloads.getChildFile (".hard").getFullPathName().toStdString());
                             const fs::path plain (downloads.getChildFile (".plain").getFullPathName().toStdString());
                             // The overloads with an error code report failures without throwing.
                             // An exception that left this thread would end the whole program.
                             std::error_code ignored;

                             while (! stop.load())
                             {
                                 // The second name is made aside and then renamed over the source.
                                 // A rename replaces a name in one step, so the source is either
                                 // the plain file or the secret one and is not missing in between.
                                 // A check and a later opening by name could therefore meet
                                 // different files.
                                 fs::create_hard_link (secret.getFullPathName().toStdString(), hard, ignored);
                                 fs::rename (hard, name, ignored);
                                 // The rename below takes this file away, so each turn writes a
                                 // new one.
                                 juce::File (plain.string()).replaceWithText ("plain");
                                 fs::rename (plain, name, ignored);
                             } });

    // A failed check ends the test with the swapper stopped, not with a thread still running.
    const juce::ScopeGuard stopSwapper { [&]
                                         {
                                             // The guard is declared after stop and swapper, so it
                                             // runs before they are destroyed. The flag is set
                                             // before the join, which would otherwise wait without
                                             // end. TearDown then deletes the folder outside with
                                             // no thread still linking to it.
                                             stop = true;
                                             swapper.join();
                                         } };
    int copies = 0;

    for (int i = 0; i < 300; ++i)
    {
        // A refusal and a copy of the plain text are both right answers, so the result is only
        // counted.
        if (client->copyResource (source.getFullPathName(), target.getParentDirectory().getFullPathName()).wasOk())
            ++copies;

        // Checked in each round, as a later copy of the plain text would hide an earlier leak.
        // After a refusal the target still holds its earlier text, or does not exist yet, and both
        // pass.
        ASSERT_NE (target.loadFileAsString(), "secret") << "after " << i << " copies";
    }

    juce::ignoreUnused (copies); // under load every copy may meet a swap and be refused
}
