/*
 * Compares cached folder listings with the file system itself. A FolderContents keeps listings
 * between passes, and a Pass made from it answers questions about names in a folder. The first
 * test takes its expected answers from juce::File, while the next two change a folder between
 * passes and expect the following pass to notice. The last shows that a single pass sticks to its
 * first answer even when the file is gone.
 */
#include "app/catalog/FolderContents.h"
#include "platform/FileInfo.h"
#include "support/Sandbox.h"

#include <functional>

#include <gtest/gtest.h>

namespace
{
// The two questions asked about a name, kept together so that answers from a listing and from the
// files compare field by field.
struct Answers
{
    bool exists, existsAsFile;
};

Answers fromPass (FolderContents& contents, const juce::File& folder, const juce::String& name)
{
    // A new pass for each name, on contents shared by the caller, so a listing kept from an
    // earlier name is put to use as well.
    FolderContents::Pass pass (contents);
    return { pass.exists (folder, name), pass.existsAsFile (folder, name) };
}

// The reference answers, asked of the file itself without any listing. The test therefore needs no
// written table of what links or closed folders should give.
Answers fromFile (const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile (name);
    return { file.exists(), file.existsAsFile() };
}

/** Long enough for the file system's clock to tick, so a change gets a new stamp. */
void letTheClockTick() { juce::Thread::sleep (25); }
} // namespace

TEST (FolderContents, AnswersAsTheFilesDoForEveryKindOfNameAndFolder)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("plain");
    folder.createDirectory();
    folder.getChildFile ("file").create();
    folder.getChildFile ("folder").createDirectory();
    ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (folder.getChildFile ("linkToFile"), folder.getChildFile ("file").getFullPathName()));
    ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (folder.getChildFile ("linkToFolder"), folder.getChildFile ("folder").getFullPathName()));
    // A link whose target doesn't exist: its name is in the listing, yet whether it exists depends
    // on the target. A listing that went by names alone would get it wrong.
    ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (folder.getChildFile ("dangling"), folder.getChildFile ("gone").getFullPathName()));

    // Folders the listing can't be used for, and paths that lead to no folder.
    const auto linkedFolder = sandbox.root().getChildFile ("linked");
    ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (linkedFolder, folder.getFullPathName()));
    const auto unlisted = sandbox.root().getChildFile ("searchOnly");
    unlisted.createDirectory();
    unlisted.getChildFile ("file").create();
    // Mode 0300 allows writing and searching but not reading, so a known name can be looked up
    // although the folder can't be listed.
    ASSERT_TRUE (kestro::platform::FileInfo::setMode (unlisted, 0300));
    const auto unsearchable = sandbox.root().getChildFile ("listOnly");
    unsearchable.createDirectory();
    unsearchable.getChildFile ("file").create();
    // Mode 0600 is the reverse: the names can be read, but without the search bit the entries
    // behind them can't be examined.
    ASSERT_TRUE (kestro::platform::FileInfo::setMode (unsearchable, 0600));
    // A plain file used where a folder is expected, so that asking for names below it is covered
    // too.
    const auto aFile = folder.getChildFile ("file");

    FolderContents contents;

    // Six places times six names, all through the one FolderContents above, so an answer for one
    // folder must not leak into another that holds the same names.
    for (const auto& where : { folder, linkedFolder, unlisted, unsearchable, aFile, sandbox.root().getChildFile ("missing") })
    {
        for (const auto* name : { "file", "folder", "linkToFile", "linkToFolder", "dangling", "gone" })
        {
            SCOPED_TRACE (where.getFullPathName() + " / " + name);
            const auto expected = fromFile (where, name);
            const auto answered = fromPass (contents, where, name);
            EXPECT_EQ (answered.exists, expected.exists);
            EXPECT_EQ (answered.existsAsFile, expected.existsAsFile);
        }
    }

    // Gives the owner full access again, without which the folders' contents could not be listed
    // and removed.
    kestro::platform::FileInfo::setMode (unlisted, 0700);
    kestro::platform::FileInfo::setMode (unsearchable, 0700);
}

TEST (FolderContents, AChangeToAFolderIsSeenByTheNextPass)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("plugins");

    // Zero: a listing is kept as soon as its folder's stamp is unchanged, so each change below
    // must be seen through the stamp alone.
    FolderContents contents (0);

    // Each step changes what the step before it left on disk, so the order matters. The two
    // answers are for the names "a" and "b" after the change.
    const struct
    {
        const char* change;
        std::function<void()> make;
        Answers a, b;
    } steps[] = {
        { "folder made", [&]
          { folder.createDirectory(); },
          { false, false },
          { false, false } },
        { "a added", [&]
          { folder.getChildFile ("a").create(); },
          { true, true },
          { false, false } },
        { "a renamed b", [&]
          { folder.getChildFile ("a").moveFileTo (folder.getChildFile ("b")); },
          { false, false },
          { true, true } },
        { "b made a folder", [&]
          { folder.getChildFile ("b").deleteFile(); folder.getChildFile ("b").createDirectory(); },
          { false, false },
          { true, false } },
        { "folder replaced", [&]
          {
             // The path stays the same but now leads to a different folder, so a listing kept
             // under that path belongs to the one that was moved away.
             folder.moveFileTo (sandbox.root().getChildFile ("old"));
             folder.createDirectory();
             folder.getChildFile ("a").create(); },
          { true, true },
          { false, false } },
        { "folder gone", [&]
          { folder.deleteRecursively(); },
          { false, false },
          { false, false } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.change);
        // Waits before the change, not after it, so that the change is stamped later than the
        // listing taken in the previous step.
        letTheClockTick();
        step.make();

        // Made after the change, since a pass opened earlier could still give the old answers. The
        // same pass then answers all four questions.
        FolderContents::Pass pass (contents);
        EXPECT_EQ (pass.exists (folder, "a"), step.a.exists);
        EXPECT_EQ (pass.existsAsFile (folder, "a"), step.a.existsAsFile);
        EXPECT_EQ (pass.exists (folder, "b"), step.b.exists);
        EXPECT_EQ (pass.existsAsFile (folder, "b"), step.b.existsAsFile);
    }
}

TEST (FolderContents, AChangeInTheSameTickAsTheListingIsNotMissed)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("plugins");
    folder.createDirectory();
    // Built with the default age rule, unlike the test above that passes zero; that rule is what
    // this test depends on.
    FolderContents contents;

    // No wait between the changes and the passes: each change may carry the stamp the folder
    // had when it was listed, and only the listing's age tells that it may be stale.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto name = "p" + juce::String (round);

        // Each temporary pass lasts for one statement, so the three checks of a round use three
        // passes. The name goes from absent to present to absent, and each round takes a new one.
        EXPECT_FALSE (FolderContents::Pass (contents).exists (folder, name));
        folder.getChildFile (name).create();
        EXPECT_TRUE (FolderContents::Pass (contents).exists (folder, name));
        folder.getChildFile (name).deleteFile();
        EXPECT_FALSE (FolderContents::Pass (contents).exists (folder, name));
    }
}

TEST (FolderContents, APassAnswersForOneMoment)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("plugins");
    folder.createDirectory();
    folder.getChildFile ("a").create();

    FolderContents contents;
    FolderContents::Pass pass (contents);
    EXPECT_TRUE (pass.exists (folder, "a"));

    // As one refresh's earlier answers: the instrument's packs get the instrument's answer.
    folder.getChildFile ("a").deleteFile();
    // The file is already deleted, but this pass has answered for the folder before and has to
    // stay consistent with itself. The new pass in the next line sees the deletion.
    EXPECT_TRUE (pass.exists (folder, "a"));
    EXPECT_FALSE (FolderContents::Pass (contents).exists (folder, "a"));
}
