/*
 * Checks that removing a preset pack asks the service twice, first for the shared patches folder
 * and then for the user's, and afterwards clears away the collection folder where no file is left
 * in it. A refusal ends the job before the second call. The last test tries the folder removal by
 * itself, without a job or a service.
 */
#include "backend/PresetPackUninstallJob.h"
#include "backend/StateIds.h"
#include "shared/ProductFolders.h"
#include "support/InstallJobHarness.h"

#include <gtest/gtest.h>

using kestro::test::InstallJobHarness;
namespace ids = backend::StateIds;

TEST (PresetPackUninstallJob, RemovesTheCollectionFromBothFolders)
{
    InstallJobHarness h;
    makePresetPack (h);
    const auto jobId = h.addRecord ("uninstall");

    const auto shared = kestro::install::patchesFolderFor ("FixtureSynth").getChildFile ("Night Pads");
    const auto user = kestro::install::userPatchesFolderFor ("FixtureSynth").getChildFile ("Night Pads");
    // Nested folders without a file still count as empty, so the whole shared tree is expected to
    // go.
    shared.getChildFile ("empty/deeper").createDirectory();
    user.getChildFile ("mine").createDirectory();
    user.getChildFile ("mine/own.xml").replaceWithText ("<preset/>");

    ASSERT_TRUE (h.run (new backend::PresetPackUninstallJob (&h.store, h.product, jobId, h.uninstallListener(), h.service)));
    ASSERT_TRUE (h.events.finishedResult().wasOk());

    const auto calls = h.service->callsOf ("uninstallPresetPack");
    // An assertion that stops the test, because both entries are indexed below.
    ASSERT_EQ (calls.size(), 2u);
    const auto library = kestro::install::mdlLibFileFor ("FixtureSynth").getFullPathName();
    // The arguments are the library file, the collection's name and the patches folder that
    // contains the collection, not the collection folder itself.
    EXPECT_EQ (calls[0].args.joinIntoString ("|"), library + "|Night Pads|" + shared.getParentDirectory().getFullPathName());
    EXPECT_EQ (calls[1].args.joinIntoString ("|"), library + "|Night Pads|" + user.getParentDirectory().getFullPathName());

    EXPECT_FALSE (shared.exists()) << "an empty collection folder goes";
    EXPECT_TRUE (user.getChildFile ("mine/own.xml").existsAsFile()) << "a user's own preset stays";
    EXPECT_EQ (h.record (jobId)[ids::state].toString(), "completed");
}

TEST (PresetPackUninstallJob, FirstRefusalStopsTheSecondCall)
{
    InstallJobHarness h;
    makePresetPack (h);
    const auto jobId = h.addRecord ("uninstall");
    // One refusal is scripted, for the shared folder. The transaction must still be closed after
    // it, while the user's folder is never asked for.
    h.service->script ("uninstallPresetPack", { juce::Result::fail ("Failed to uninstall preset pack.") });

    ASSERT_TRUE (h.run (new backend::PresetPackUninstallJob (&h.store, h.product, jobId, h.uninstallListener(), h.service)));

    EXPECT_EQ (h.events.finishedResult().getErrorMessage(), "Something went wrong while uninstalling. Please try again. If it keeps failing, contact support.");
    EXPECT_EQ (h.service->opsText(), "beginNewTransaction uninstallPresetPack endTransaction");
    EXPECT_TRUE (h.log.text().contains ("Failed to uninstall preset pack."));
}

// A tree of nothing but folders is deleted and gives true. A single file at any depth gives false
// and the tree stays as it was.
TEST (PresetPackUninstallJob, FolderRemovalOnlyWhenNoFileIsLeft)
{
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root().getChildFile ("c");
    const auto outside = sandbox.root().getChildFile ("outside.txt");
    outside.replaceWithText ("keep");

    root.getChildFile ("a/b").createDirectory();
    EXPECT_TRUE (backend::removeFolderIfEmpty (root));
    EXPECT_FALSE (root.exists());

    root.getChildFile ("a").createDirectory();
    root.getChildFile ("a/f.xml").replaceWithText ("x");
    EXPECT_FALSE (backend::removeFolderIfEmpty (root));
    EXPECT_TRUE (root.getChildFile ("a/f.xml").existsAsFile());

    // A link to a file elsewhere counts as content and is never followed.
    root.getChildFile ("a/f.xml").deleteFile();
    // The file was deleted just before, so the link is the only content and the refusal can come
    // from nothing else.
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("a/link"), true));
    EXPECT_FALSE (backend::removeFolderIfEmpty (root));
    EXPECT_TRUE (outside.existsAsFile());

    // A plain file and an empty path are no folders: both give false.
    EXPECT_FALSE (backend::removeFolderIfEmpty (outside));
    EXPECT_FALSE (backend::removeFolderIfEmpty (juce::File()));
}
