/*
 * Fills a sandbox with partial downloads, a symbolic link and unpacked archives, some owned and
 * some abandoned, runs removeUnowned once, and compares both its returned list and the folders
 * with what should be gone. A held file lock is what marks an owner: a partial download is locked
 * itself, while an unpacked folder has a separate lock file, named by ownerLockFor.
 */
#include "backend/LeftoverWork.h"
#include "backend/ZipExtraction.h"
#include "platform/FileInfo.h"
#include "platform/FileLock.h"
#include "support/Sandbox.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using backend::LeftoverWork;

// What a killed program left (a partial download, an unpacked archive) goes at the next start;
// what a running job of another program owns, and everything else in the folders, stays.
TEST (LeftoverWork, RemovesOnlyWhatNoRunningJobOwns)
{
    kestro::test::Sandbox sandbox;
    const auto downloads = sandbox.root().getChildFile ("home/Downloads");
    const auto earlierFolder = sandbox.root().getChildFile ("home/Earlier");
    const auto extractions = backend::extractionFolderRoot();
    ASSERT_NE (extractions, juce::File());

    auto file = [] (const juce::File& f, const juce::String& text = "x")
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    };

    const auto abandoned = file (LeftoverWork::partialFileFor (downloads.getChildFile ("Charlie Setup.zip")));
    const auto abandonedElsewhere = file (LeftoverWork::partialFileFor (earlierFolder.getChildFile ("Delta.zip")));
    const auto owned = file (LeftoverWork::partialFileFor (downloads.getChildFile ("Owned.zip")));
    // Held until the test ends, this lock plays the running job. It is taken in the same process
    // that does the removal, so a lock held here has to count as well.
    const kestro::platform::FileLock ownersLock (owned, 0, LeftoverWork::partialFileMode);
    ASSERT_TRUE (ownersLock.isLocked());

    const auto victim = file (sandbox.root().getChildFile ("victim.zip"));
    // The link bears the name of a real partial download, so only its being a link can save it and
    // its target.
    const auto link = LeftoverWork::partialFileFor (downloads.getChildFile ("Link.zip"));
    ASSERT_TRUE (victim.createSymbolicLink (link, true));

    // A finished archive, a .part file that partialFileFor did not name, and the link's target: a
    // likely name or place is not enough to be removed.
    const juce::File kept[] = { file (downloads.getChildFile ("Charlie Setup.zip")), file (downloads.getChildFile ("Other.part")), victim };

    // An unpacked archive without its lock (an older program's) and one whose lock nobody holds.
    const auto unlocked = file (extractions.getChildFile ("0a/Setup.exe")).getParentDirectory();
    const auto staleLock = file (extractions.getChildFile ("0b/Setup.exe")).getParentDirectory();
    file (LeftoverWork::ownerLockFor (staleLock));
    // A lock file whose folder is gone is deleted too, but it is not in the returned list, which
    // names just the work itself.
    const auto lockAlone = file (LeftoverWork::ownerLockFor (extractions.getChildFile ("0c")));

    // A running install's archive, unpacked by the real extraction.
    const auto zip = sandbox.root().getChildFile ("p.zip");
    ASSERT_TRUE (kestro::test::ZipBuilder().addText ("Setup.exe", "x").writeTo (zip).wasOk());
    auto running = backend::extractZip (zip.getFullPathName(), {});
    ASSERT_NE (running.getExtractedFolder(), juce::File()) << running.error;

    // The empty File must be skipped, and the folder given twice must not put its partial download
    // in the list twice.
    auto removed = LeftoverWork::removeUnowned ({ downloads, earlierFolder, juce::File(), downloads });
    // Sorting makes the comparison independent of the order of the search; the expected list is
    // therefore written in path order, Downloads before Earlier and 0a before 0b.
    removed.sort();
    EXPECT_EQ (removed, (juce::Array<juce::File> { abandoned, abandonedElsewhere, unlocked, staleLock }));

    for (const auto& gone : { abandoned, abandonedElsewhere, unlocked, staleLock, LeftoverWork::ownerLockFor (staleLock), lockAlone })
        EXPECT_FALSE (gone.exists()) << gone.getFullPathName();

    for (const auto& stays : kept)
        EXPECT_TRUE (stays.existsAsFile()) << stays.getFullPathName();

    EXPECT_TRUE (owned.existsAsFile());
    // Finding out whether the file is owned must not alter its permissions.
    EXPECT_EQ (kestro::platform::FileInfo::of (owned).mode, LeftoverWork::partialFileMode) << "a running job's file keeps its mode";
    EXPECT_TRUE (link.isSymbolicLink()) << "a link is never followed nor taken for a partial download";
    EXPECT_TRUE (running.getExtractedFolder().getChildFile ("Setup.exe").existsAsFile());

    // The running extraction takes its lock away with its folder.
    const auto runningFolder = running.folder;
    running.cleanup();
    EXPECT_FALSE (runningFolder.exists());
    EXPECT_FALSE (LeftoverWork::ownerLockFor (runningFolder).exists());
}
