/*
 * Checks that replacing a file either takes full effect or leaves the old one as it was, and that
 * a hard link can keep a file's earlier content as a backup. Every test works in a sandbox folder
 * and looks there for temporary files left behind. Failures are produced in two ways: a hook
 * returns an error number at a chosen step, or the paths themselves make the operation impossible.
 * The hook stays set until it is cleared, so a guard object does that.
 */
#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <functional>

using kestro::platform::AtomicStep;
using kestro::platform::FileInfo;
using kestro::platform::replaceFileAtomically;

namespace
{
    // The size leaves out the terminating zero, so the block holds just the text and "" gives an
    // empty block.
    juce::MemoryBlock bytes (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

    // Looks for names that start with a dot and end in .tmp, in this folder only and not in those
    // below it.
    int countTempFiles (const juce::File& folder)
    {
        return (int) folder.findChildFiles (juce::File::findFiles, false, ".*.tmp").size();
    }

    // Clears the hook in its destructor, so it is also cleared when an ASSERT leaves the test
    // early. Otherwise later tests in the process would keep failing at the last step chosen.
    struct HookReset
    {
        ~HookReset() { kestro::platform::setAtomicFileFaultHookForTests (nullptr); }
    };
} // namespace

// All rows write the same target, so each after the first replaces a file with another mode and
// length. The mode has to come out exactly: a usual umask of 022 would turn 0664 into 0644.
TEST (AtomicFile, WritesNewContentWithTheAskedMode)
{
    kestro::test::Sandbox sandbox;
    const auto target = sandbox.root().getChildFile ("state.bin");

    struct Case
    {
        const char* name;
        int mode;
        juce::String content;
    };

    const Case cases[] = {
        { "private", 0600, "secret" },
        { "shared state", 0664, "state" },
        { "readable", 0644, juce::String::repeatedString ("0123456789", 100000) },
        { "empty", 0600, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (replaceFileAtomically (target, bytes (c.content), c.mode).wasOk());
        EXPECT_EQ (target.loadFileAsString(), c.content);
        EXPECT_EQ (FileInfo::of (target).mode, c.mode);
        EXPECT_EQ (countTempFiles (sandbox.root()), 0);
    }
}

// Writing a file also clears away old temporaries of that same file. The rows show what has to
// hold before one is deleted: the name's shape, whose file it belongs to, and its age.
TEST (AtomicFile, SweepsTheTemporariesAKilledWriterLeft)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root();
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    struct Case
    {
        const char* name;
        juce::Time modified;
        bool swept;
    };

    // For state.kestro the name is a dot, the file's name, a dot, hex digits and .tmp. In the
    // "bak.ff" row the part after the name isn't all hex, so it is read as belonging to
    // state.kestro.bak.
    const Case cases[] = {
        { ".state.kestro.1a2b3c4d5e6f7081.tmp", hourAgo, true },
        { ".state.kestro.ff.tmp", hourAgo, true },
        { ".state.kestro.abc.tmp", juce::Time::getCurrentTime(), false }, // a writer may be at work
        { ".state.kestro.bak.ff.tmp", hourAgo, false }, // another file's, swept when that one is written
        { ".state.kestro.not-hex.tmp", hourAgo, false },
        { "state.kestro.ff.tmp", hourAgo, false },
    };

    for (const auto& c : cases)
    {
        const auto f = folder.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("left over"));
        ASSERT_TRUE (f.setLastModificationTime (c.modified));
    }

    // The sweep has no call of its own here; it happens as part of this write.
    ASSERT_TRUE (replaceFileAtomically (folder.getChildFile ("state.kestro"), bytes ("new"), 0664).wasOk());

    for (const auto& c : cases)
        EXPECT_NE (folder.getChildFile (c.name).exists(), c.swept) << c.name;
}

TEST (AtomicFile, FailuresKeepTheOldFile)
{
    kestro::test::Sandbox sandbox;
    HookReset reset;
    const auto target = sandbox.root().getChildFile ("keep.txt");
    // Written with 0644 while the failing writes ask for 0600, so a mode changed too early shows
    // up as well as changed content.
    ASSERT_TRUE (replaceFileAtomically (target, bytes ("old content"), 0644).wasOk());

    struct Case
    {
        const char* name;
        AtomicStep step;
        int error;
    };

    // One row for each step, in the order they run. The error numbers stand in for real
    // conditions, such as a full disk, that a test can't easily bring about.
    const Case cases[] = {
        { "open fails", AtomicStep::open, EACCES },
        { "write fails (disk full)", AtomicStep::write, ENOSPC },
        { "sync fails", AtomicStep::sync, EIO },
        { "rename fails", AtomicStep::rename, EXDEV },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Returning 0 lets a step go ahead. In the rename row the temporary has therefore been
        // opened, written and synced before the failure, and it still has to be gone afterwards.
        kestro::platform::setAtomicFileFaultHookForTests ([c] (AtomicStep s) { return s == c.step ? c.error : 0; });
        const auto result = replaceFileAtomically (target, bytes ("new content"), 0600);
        EXPECT_TRUE (result.failed());
        EXPECT_FALSE (result.getErrorMessage().isEmpty());
        EXPECT_EQ (target.loadFileAsString(), "old content");
        EXPECT_EQ (FileInfo::of (target).mode, 0644);
        EXPECT_EQ (countTempFiles (sandbox.root()), 0);
    }
}

// The same promise without the hook: here the file system itself refuses.
TEST (AtomicFile, FailuresByShapeKeepTheOldState)
{
    kestro::test::Sandbox sandbox;

    // The target is a non-empty folder: rename fails even as root.
    const auto folderTarget = sandbox.root().getChildFile ("busy");
    ASSERT_TRUE (folderTarget.getChildFile ("inside").create());
    EXPECT_TRUE (replaceFileAtomically (folderTarget, bytes ("x"), 0644).failed());
    EXPECT_TRUE (folderTarget.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (countTempFiles (sandbox.root()), 0);

    // The parent is a file.
    const auto fileParent = sandbox.root().getChildFile ("plain");
    ASSERT_TRUE (fileParent.replaceWithText ("plain"));
    // With a file where the folder should be, there is no place even for the temporary.
    EXPECT_TRUE (replaceFileAtomically (fileParent.getChildFile ("child"), bytes ("x"), 0644).failed());
    EXPECT_EQ (fileParent.loadFileAsString(), "plain");

    // No file given.
    EXPECT_TRUE (replaceFileAtomically (juce::File(), bytes ("x"), 0644).failed());
}

TEST (AtomicFile, HardLinkReplacesTheLinkWithTheFile)
{
    // The backup of a state file: the link takes the file's content as it is when linked, and
    // keeps it after the file is replaced; what can't be linked leaves the link as it was.
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root();
    const auto file = folder.getChildFile ("state.kestro");
    const auto link = folder.getChildFile ("state.kestro.bak");
    const auto elsewhere = folder.getChildFile ("sub/state.kestro");
    elsewhere.getParentDirectory().createDirectory();

    struct Case
    {
        const char* name;
        // Run in table order on the same files, so each row starts from what the earlier ones
        // left. "a folder" relies on the row before having deleted the file.
        std::function<void()> prepare;
        juce::File existing;
        bool linked;
    };

    const Case cases[] = {
        { "no link yet", [&]
          { ASSERT_TRUE (replaceFileAtomically (file, bytes ("one"), 0664).wasOk()); },
          file,
          true },
        { "an older link", [&]
          { ASSERT_TRUE (replaceFileAtomically (file, bytes ("two"), 0664).wasOk()); },
          file,
          true },
        { "the link already names the file", [&]
          { ASSERT_TRUE (kestro::platform::replaceWithHardLink (file, link).wasOk()); },
          file,
          true },
        { "a missing file", [&]
          { file.deleteFile(); },
          file,
          false },
        { "a folder", [&]
          { file.createDirectory(); },
          file,
          false },
        { "a symbolic link", [&]
          { file.deleteRecursively(); folder.getChildFile ("other").replaceWithText ("other"); folder.getChildFile ("other").createSymbolicLink (file, true); },
          file,
          false },
        { "a file in another folder", [&]
          { elsewhere.replaceWithText ("elsewhere"); },
          elsewhere,
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        const auto before = link.loadFileAsString();
        // Read after prepare and before the call. When linking works the link must show the file's
        // content, otherwise what it showed before.
        const auto expected = c.linked ? c.existing.loadFileAsString() : before;

        EXPECT_EQ (kestro::platform::replaceWithHardLink (c.existing, link).wasOk(), c.linked);
        EXPECT_EQ (link.loadFileAsString(), expected);
        EXPECT_EQ (countTempFiles (folder), 0);

        if (c.linked)
        {
            // Replacing the file leaves the link on the old content.
            ASSERT_TRUE (replaceFileAtomically (file, bytes ("next"), 0664).wasOk());
            EXPECT_EQ (link.loadFileAsString(), expected);
            // Gives the file its text back as a new file, no longer the one the link names. That
            // is why the third row has to link them in its own prepare step.
            ASSERT_TRUE (replaceFileAtomically (file, bytes (expected), 0664).wasOk());
        }
    }
}
