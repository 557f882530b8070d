/*
 * Makes a small directory tree on disk, watches one file's path in it, changes something and
 * checks what the watch then says. The rounds keep one order: watch() gives a number for a file
 * and the tree folder it lies under, the change is made, hear() takes in what happened, and
 * isUnchanged() answers for that number. Once a watch has ended, the tests call watch() again and
 * go on with the number it gives. Paths that watch() refuses with -1, folders shared by several
 * files and files with two names have tests of their own.
 */
#include "platform/FileChangeWatch.h"
#include "platform/FileInfo.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace
{
// Three folders lie between tree and file, so a case can change the path at any step, beside it or
// above the tree.
struct Tree
{
    Tree()
    {
        root.createDirectory();
        // createDirectory makes missing parents too, so this one call makes home/appdata, which is
        // tree, and the three folders below it.
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("library");
        other.createDirectory();
    }

    ~Tree() { root.deleteRecursively(); }

    // createTempFile only picks an unused name; the constructor makes it a folder. The members
    // below are built from this one and from each other and are initialised in the order they
    // stand in, so that order has to be kept.
    const juce::File root = juce::File::createTempFile ("change-watch");
    const juce::File tree = root.getChildFile ("home/appdata");
    const juce::File file = tree.getChildFile ("Maker/Synth/Data/lib.kestro");
    const juce::File other = root.getChildFile ("elsewhere");
};
} // namespace

TEST (FileChangeWatch, WhatCouldChangeWhatALookAtThePathFindsEndsTheWatchAndNothingElseDoes)
{
    // New names beside the path, even in its own folders, leave the watch standing; a change to
    // the file, or to the name of a folder leading to it, ends it. LIBRARY is as long as the text
    // it replaces, so comparing sizes alone would miss that case.
    const struct
    {
        const char* name;
        std::function<void (const Tree&)> change;
        bool stillUnchanged;
    } cases[] = {
        { "nothing", [] (const Tree&) {}, true },
        { "a file elsewhere written", [] (const Tree& t)
          { t.other.getChildFile ("x").replaceWithText ("x"); },
          true },
        { "a file beside the tree written", [] (const Tree& t)
          { t.tree.getSiblingFile ("x").replaceWithText ("x"); },
          true },
        { "the file read", [] (const Tree& t)
          { (void) t.file.loadFileAsString(); },
          true },
        { "a file beside it written", [] (const Tree& t)
          { t.file.getSiblingFile ("presets.log").replaceWithText ("x"); },
          true },
        { "a settings file beside a folder of its path saved", [] (const Tree& t)
          {
              const auto next = t.tree.getChildFile ("Maker/settings.new");
              next.replaceWithText ("x");
              // The rename shows among the entries of Maker, a folder of the path, but neither
              // name is Synth, the next step towards the file.
              next.moveFileTo (t.tree.getChildFile ("Maker/settings.xml"));
          },
          true },
        { "another instrument's folder made", [] (const Tree& t)
          { t.tree.getChildFile ("Maker/Bass/Data").createDirectory(); },
          true },
        { "written in place", [] (const Tree& t)
          { t.file.replaceWithText ("LIBRARY"); },
          false },
        { "appended to", [] (const Tree& t)
          { t.file.appendText ("more"); },
          false },
        { "its time set", [] (const Tree& t)
          { t.file.setLastModificationTime (juce::Time (1700000000000)); },
          false },
        { "deleted", [] (const Tree& t)
          { t.file.deleteFile(); },
          false },
        { "replaced by a rename", [] (const Tree& t)
          {
             const auto next = t.file.getSiblingFile ("next");
             next.replaceWithText ("other");
             // The watched file itself is not written: its name now leads to another file.
             next.moveFileTo (t.file); },
          false },
        { "its folder renamed", [] (const Tree& t)
          { t.file.getParentDirectory().moveFileTo (t.file.getParentDirectory().getSiblingFile ("Old")); },
          false },
        { "a folder in the tree renamed", [] (const Tree& t)
          { t.tree.getChildFile ("Maker").moveFileTo (t.tree.getChildFile ("Gone")); },
          false },
        { "the tree renamed", [] (const Tree& t)
          { t.tree.moveFileTo (t.tree.getSiblingFile ("moved")); },
          false },
        { "a folder above the tree renamed", [] (const Tree& t)
          { t.root.getChildFile ("home").moveFileTo (t.root.getChildFile ("home2")); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own tree and watch, so nothing heard in one can end the watch of the
        // next. The watch is declared second and so goes before the tree is deleted.
        Tree t;
        kestro::platform::FileChangeWatch watch;
        const auto watched = watch.watch (t.file, t.tree);
        ASSERT_GE (watched, 0);
        ASSERT_TRUE (watch.isUnchanged (watched));
        c.change (t);
        // Nothing is known of a change until it is heard.
        EXPECT_TRUE (watch.isUnchanged (watched));
        watch.hear();
        EXPECT_EQ (watch.isUnchanged (watched), c.stillUnchanged);
        // Numbers that stand for no watch must read as changed. The -1 of a refusal can then be
        // passed on without a check, and a number not yet given out vouches for nothing.
        EXPECT_FALSE (watch.isUnchanged (-1));
        EXPECT_FALSE (watch.isUnchanged (watched + 1));
    }
}

TEST (FileChangeWatch, AMissingFileIsWatchedForItsComingAndAWatchEndedCanBeTakenUpAgain)
{
    Tree t;
    // Takes the three folders and the file; only the tree folder is left to watch.
    t.tree.getChildFile ("Maker").deleteRecursively();
    kestro::platform::FileChangeWatch watch;

    // Watches the path afresh for each change and tells whether that change ended the watch. The
    // check inside is an EXPECT because gtest's ASSERT macros return without a value, which a
    // lambda returning bool cannot do.
    const auto changesAfterWatching = [&] (std::function<void()> change)
    {
        const auto watched = watch.watch (t.file, t.tree);
        EXPECT_TRUE (watch.isUnchanged (watched));
        change();
        watch.hear();
        return ! watch.isUnchanged (watched);
    };

    // Nothing of the path below the tree is there: the tree's entries show the first folder
    // coming; then the rest of the path, a folder at a time, the watch taken up after each.
    for (const auto* folder : { "Maker", "Maker/Synth", "Maker/Synth/Data" })
        EXPECT_TRUE (changesAfterWatching ([&]
                                           { t.tree.getChildFile (folder).createDirectory(); }))
            << folder;

    EXPECT_TRUE (changesAfterWatching ([&]
                                       { t.file.replaceWithText ("library"); }));
    // With no change the same steps must give false, which shows that the answers above came from
    // the changes and not from watching again.
    EXPECT_FALSE (changesAfterWatching ([] {}));

    const auto watched = watch.watch (t.file, t.tree);
    EXPECT_TRUE (watch.isUnchanged (watched));
    // clear() ends the watch at once, with no hear() in between.
    watch.clear();
    EXPECT_FALSE (watch.isUnchanged (watched));
}

TEST (FileChangeWatch, APathThroughALinkOrWithoutItsTreeIsNotWatched)
{
    Tree t;
    kestro::platform::FileChangeWatch watch;

    // The link's target could change where nothing is watched.
    ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (t.tree.getChildFile ("Linked"), t.tree.getChildFile ("Maker").getFullPathName()));
    const auto throughLink = t.tree.getChildFile ("Linked/Synth/Data/lib.kestro");
    // The file is reachable through the link, so the -1 below is owed to the link and not to a
    // missing file.
    ASSERT_TRUE (throughLink.existsAsFile());
    EXPECT_EQ (watch.watch (throughLink, t.tree), -1);

    // The tree itself missing: its coming would show nowhere watched.
    const auto noTree = t.root.getChildFile ("none/Maker/lib.kestro");
    // Unlike a missing file below a tree that exists, which the test before this one watches, a
    // missing tree is refused.
    EXPECT_EQ (watch.watch (noTree, t.root.getChildFile ("none")), -1);

    // Neither spoils the watch of a plain path.
    EXPECT_TRUE (watch.isUnchanged (watch.watch (t.file, t.tree)));
}

TEST (FileChangeWatch, FoldersSharedByFilesOrMadeAgainWhereOthersWereAreWatchedAsTheyAreNow)
{
    Tree t;
    kestro::platform::FileChangeWatch watch;
    // beside does not exist yet and shares every folder with file; below shares only the tree and
    // Maker. One event in a shared folder must therefore be matched by name to the right watch.
    const auto beside = t.file.getSiblingFile ("other.kestro");
    const auto below = t.tree.getChildFile ("Maker/Bass/Data/lib.kestro");
    below.getParentDirectory().createDirectory();

    // Files sharing folders: a change of one ends its watch alone; the folders' going, both.
    auto first = watch.watch (t.file, t.tree), second = watch.watch (beside, t.tree), third = watch.watch (below, t.tree);
    beside.replaceWithText ("x");
    watch.hear();
    EXPECT_TRUE (watch.isUnchanged (first));
    EXPECT_FALSE (watch.isUnchanged (second));
    EXPECT_TRUE (watch.isUnchanged (third));

    // Only the second watch had ended, so only it is taken up again; first and third carry on from
    // before.
    second = watch.watch (beside, t.tree);
    ASSERT_TRUE (t.file.getParentDirectory().moveFileTo (t.file.getParentDirectory().getSiblingFile ("Old")));
    watch.hear();
    EXPECT_FALSE (watch.isUnchanged (first));
    EXPECT_FALSE (watch.isUnchanged (second));
    EXPECT_TRUE (watch.isUnchanged (third));
    ASSERT_TRUE (t.file.getParentDirectory().getSiblingFile ("Old").moveFileTo (t.file.getParentDirectory()));

    // The instrument's folder moved away takes its folders with it, heard of by none of them;
    // the folders made again in their place are the ones watched.
    first = watch.watch (t.file, t.tree);
    const auto instrument = t.tree.getChildFile ("Maker/Synth");
    ASSERT_TRUE (instrument.moveFileTo (instrument.getSiblingFile ("Moved")));
    watch.hear();
    EXPECT_FALSE (watch.isUnchanged (first));

    t.file.getParentDirectory().createDirectory();
    t.file.replaceWithText ("library");
    first = watch.watch (t.file, t.tree);
    third = watch.watch (below, t.tree);
    // A watch still tied to the folders now under Moved would not hear this write.
    t.file.replaceWithText ("LIBRARY");
    watch.hear();
    EXPECT_FALSE (watch.isUnchanged (first));
    EXPECT_TRUE (watch.isUnchanged (third));
}

TEST (FileChangeWatch, AFileWithAnotherNameIsNotTrustedToTheWatchOfItsPath)
{
    // Makes a hard link: two names for one file, neither of them the original. The leading ::
    // reaches the system call, since the lambda has the same name.
    const auto link = [] (const juce::File& existing, const juce::File& name)
    { return ::link (existing.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()) == 0; };

    // Written in place through its other name, which nothing on the watched path hears of.
    const auto writeThrough = [] (const juce::File& name)
    {
        // FileOutputStream opens an existing file at its end, hence the move to 0 and the
        // truncation. replaceWithText would not do here, as it puts a new file under the name and
        // leaves the other name with the old text.
        juce::FileOutputStream out (name);
        return out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.writeText ("LIBRARY", false, false, nullptr);
    };

    Tree t;
    const auto second = t.other.getChildFile ("second.kestro");
    kestro::platform::FileChangeWatch watch;

    // A second name there before the watch.
    ASSERT_TRUE (link (t.file, second));
    // The number is not checked: isUnchanged() is false for -1 too, so refusing the file and
    // ending its watch both pass.
    auto watched = watch.watch (t.file, t.tree);
    ASSERT_TRUE (writeThrough (second));
    watch.hear();
    EXPECT_FALSE (watch.isUnchanged (watched));

    // One name again: watched as any file.
    ASSERT_TRUE (second.deleteFile());
    watched = watch.watch (t.file, t.tree);
    EXPECT_TRUE (watch.isUnchanged (watched));
    watch.hear();
    EXPECT_TRUE (watch.isUnchanged (watched));

    // A second name made while watched.
    ASSERT_TRUE (link (t.file, second));
    // The watch began while the file had one name, so a count of names taken only at the start
    // would not be enough.
    ASSERT_TRUE (writeThrough (second));
    watch.hear();
    EXPECT_FALSE (watch.isUnchanged (watched));
}
