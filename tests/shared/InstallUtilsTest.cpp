/*
 * Checks the folder side of installing: how a new receipt is found, read and used up, how a
 * content folder is copied into place, and how product names become paths. A receipt is a JSON
 * file naming where something was installed, and it is recognised as new by comparing the folder
 * with a list of names taken earlier, so that list has to be taken before the installer writes.
 * Failure is reported through a returned text, with an empty one meaning success, or through an
 * empty juce::File.
 */
#include "shared/InstallUtils.h"
#include "platform/FileInfo.h"
#include "shared/ProductFolders.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace install = kestro::install;

TEST (InstallReceipts, FindNewReceiptTable)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> written; // receipts the "installer" leaves
        juce::String expectedError;
        juce::String expectedLocation;
        // Whether the written files are still there afterwards: a receipt that was read
        // successfully is deleted, one that led to an error stays.
        bool receiptsRemain;
    };

    // Names are compared with their case, so OLD.json is new beside old.json. A file with another
    // extension, such as h.txt, is not counted at all.
    const std::vector<Case> cases = {
        { "none", {}, "No Receipt was written", {}, false },
        { "one", { { "0123abcd.json", "{\"installed_location\": \"  /opt/Kestro/Pack  \"}" } }, {}, "/opt/Kestro/Pack", false },
        { "one with other keys", { { "b.json", "{\"version\": 2, \"installed_location\": \"/srv/x\"}\r\n" } }, {}, "/srv/x", false },
        { "two", { { "a.json", "{\"installed_location\": \"/a\"}" }, { "b.json", "{\"installed_location\": \"/b\"}" } }, "Multiple Receipts were written", {}, true },
        { "blank location", { { "c.json", "{\"installed_location\": \"  \\t \"}" } }, "Receipt installed_location is empty", {}, true },
        { "array", { { "d.json", "[{\"installed_location\": \"/a\"}]" } }, "Receipt is not valid JSON with installed_location", {}, true },
        { "not JSON", { { "e.json", "installed_location=/a" } }, "Receipt is not valid JSON with installed_location", {}, true },
        { "no location key", { { "f.json", "{\"location\": \"/a\"}" } }, "Receipt is not valid JSON with installed_location", {}, true },
        { "relative location", { { "g.json", "{\"installed_location\": \"Pack\"}" } }, "Receipt installed_location is not an absolute path", {}, true },
        { "name differs only in case", { { "OLD.json", "{\"installed_location\": \"/new\"}" } }, {}, "/new", false },
        { "other extension ignored", { { "h.txt", "{\"installed_location\": \"/a\"}" } }, "No Receipt was written", {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh sandbox for each case keeps receipts that stay on disk out of the next one.
        kestro::test::Sandbox sandbox;
        const auto folder = install::receiptsFolder();
        // Guards the file writes below: the folder must lie inside the sandbox before the test
        // creates or deletes receipts in it.
        ASSERT_TRUE (folder.isAChildOf (sandbox.root()));
        ASSERT_TRUE (folder.createDirectory());
        folder.getChildFile ("old.json").replaceWithText ("{\"installed_location\": \"/old\"}");

        // Taken after old.json and before the case's own files, so old.json is known and the rest
        // is new.
        const auto before = install::listReceiptNames (folder);
        ASSERT_EQ (before, juce::StringArray ("old.json"));

        for (auto& [name, text] : c.written)
            folder.getChildFile (name).replaceWithText (text);

        // A marker path, to show that an error does not touch the caller's variable.
        juce::File location ("/unchanged");
        EXPECT_EQ (install::findNewReceipt (before, folder, location), c.expectedError);
        EXPECT_EQ (location, juce::File (c.expectedLocation.isEmpty() ? "/unchanged" : c.expectedLocation));

        for (auto& [name, text] : c.written)
            EXPECT_EQ (folder.getChildFile (name).existsAsFile(), c.receiptsRemain) << name;
        EXPECT_TRUE (folder.getChildFile ("old.json").existsAsFile());
    }
}

TEST (InstallReceipts, MissingFolderAndSortedNames)
{
    kestro::test::Sandbox sandbox;
    const auto folder = install::receiptsFolder();

    // A folder that does not exist counts as having no receipts, not as an error.
    EXPECT_TRUE (install::listReceiptNames (folder).isEmpty());
    juce::File location;
    EXPECT_EQ (install::findNewReceipt ({}, folder, location), "No Receipt was written");

    folder.createDirectory();
    for (auto* name : { "b.json", "A.json", "c.JSON", "a2.json" })
        folder.getChildFile (name).replaceWithText ("{}");
    // A folder with a matching name must not be taken for a receipt.
    folder.getChildFile ("sub.json").createDirectory();

    EXPECT_EQ (install::listReceiptNames (folder), juce::StringArray ({ "A.json", "a2.json", "b.json", "c.JSON" }));
}

TEST (InstallReceipts, WrittenReceiptIsFoundAgain)
{
    kestro::test::Sandbox sandbox;
    const auto folder = install::receiptsFolder();
    const auto before = install::listReceiptNames (folder);
    // The quotes in the name have to be escaped in the receipt's JSON and undone on reading.
    // Nothing in this test creates the folder: a receipt records a path without needing it to
    // exist.
    const auto installed = sandbox.root().getChildFile ("commonAppData/Kestro/Pack \"1\"");

    ASSERT_EQ (install::writeReceipt (folder, installed), "");

    const auto names = install::listReceiptNames (folder);
    ASSERT_EQ (names.size(), 1);
    EXPECT_TRUE (names[0].matchesWildcard ("????????????????????????????????.json", false)) << names[0];
    EXPECT_EQ (folder.getChildFile (names[0]).loadFileAsString(),
               "{\"installed_location\": " + juce::JSON::toString (installed.getFullPathName()) + "}");

    juce::File location;
    EXPECT_EQ (install::findNewReceipt (before, folder, location), "");
    EXPECT_EQ (location, installed);
    // Finding the receipt has also deleted it, so a second search would report that none was
    // written.
    EXPECT_TRUE (install::listReceiptNames (folder).isEmpty());
}

TEST (InstallReceipts, InstallFolderCopiesMarksAndRecords)
{
    kestro::test::Sandbox sandbox;
    const auto source = sandbox.root().getChildFile ("source");
    source.getChildFile ("sub").createDirectory();
    source.getChildFile ("sub/a.txt").replaceWithText ("a");
    source.getChildFile (".hidden").replaceWithText ("h");
    const auto destination = install::productContentFolder ("Pack");
    // create makes the missing parent folders as well. The source has no such file, and it must be
    // gone afterwards: installing replaces the destination instead of merging into it.
    destination.getChildFile ("stale.txt").create();

    ASSERT_EQ (install::installFolder (source, destination, install::receiptsFolder()), "");
    EXPECT_EQ (destination.getChildFile ("sub/a.txt").loadFileAsString(), "a");
    EXPECT_TRUE (destination.getChildFile (".hidden").existsAsFile());
    EXPECT_FALSE (destination.getChildFile ("stale.txt").exists());
    EXPECT_TRUE (install::hasInstallProbe (destination));

    juce::File location;
    // With no earlier names given, the receipt that installFolder wrote counts as new.
    EXPECT_EQ (install::findNewReceipt ({}, install::receiptsFolder(), location), "");
    EXPECT_EQ (location, destination);

    // Only the check itself is exercised on a root path: a miss would empty the disk.
    EXPECT_TRUE (install::isForbiddenDestination (juce::File ("/")));
    EXPECT_TRUE (install::isForbiddenDestination (juce::File()));
    EXPECT_FALSE (install::isForbiddenDestination (destination));

    const auto notFolder = sandbox.root().getChildFile ("missing");
    EXPECT_EQ (install::installFolder (notFolder, destination, {}), "Source is not a directory: " + notFolder.getFullPathName());
}

TEST (ProductFolders, ServerNamesStayInsideTheirFolders)
{
    kestro::test::Sandbox sandbox;

    EXPECT_EQ (install::patchesFolderFor ("Synth"), sandbox.kind ("commonAppData").getChildFile ("Kestro/Synth/Patches"));
    EXPECT_EQ (install::userPatchesFolderFor ("Synth"), sandbox.kind ("documents").getChildFile ("Kestro/Synth/User Patches"));
    EXPECT_EQ (install::mdlLibFileFor ("Synth"), sandbox.kind ("userAppData").getChildFile ("Kestro/Synth/Data/Zintra_md_lib.kestro"));
    EXPECT_EQ (install::programFilesFolderFor ("Synth"), sandbox.kind ("programFiles").getChildFile ("Kestro/Synth"));

    // Joined to a path, these would give the parent folder itself, a place outside it or a nested
    // folder. The backslash counts because it separates folders on Windows. An empty juce::File is
    // the refusal.
    for (auto* bad : { "", "..", ".", "a/b", "../x", "a\\b" })
    {
        SCOPED_TRACE (bad);
        EXPECT_EQ (install::patchesFolderFor (bad), juce::File());
        EXPECT_EQ (install::userPatchesFolderFor (bad), juce::File());
        EXPECT_EQ (install::mdlLibFileFor (bad), juce::File());
        EXPECT_EQ (install::programFilesFolderFor (bad), juce::File());
        EXPECT_EQ (install::productContentFolder (bad), juce::File());
    }

    const juce::File location ("/srv/packs");
    EXPECT_EQ (install::expansionContentFileFor (location, "Deep Bass"), juce::File ("/srv/packs/Deep Bass.zlq2"));
    // The dot in v1.5 does not start an extension: .zlq2 is appended, where replacing from the
    // last dot would give Deep Bass v1.zlq2. A name that already ends in .zlq2 is kept.
    EXPECT_EQ (install::expansionContentFileFor (location, "Deep Bass v1.5"), juce::File ("/srv/packs/Deep Bass v1.5.zlq2"));
    EXPECT_EQ (install::expansionContentFileFor (location, "Deep Bass.zlq2"), juce::File ("/srv/packs/Deep Bass.zlq2"));
    EXPECT_EQ (install::expansionContentFileFor (location, ""), juce::File());
    EXPECT_EQ (install::expansionContentFileFor (location, "../x"), juce::File());
}
