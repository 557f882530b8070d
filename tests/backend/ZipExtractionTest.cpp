/*
 * Builds small archives with ZipBuilder inside a fresh Sandbox, passes each path to extractZip and
 * checks the error text, the files left on disk and how long they stay there. The returned
 * ZipExtraction owns its folder: leaving the inner scopes destroys it and must delete the folder,
 * so the tests copy the path out first and look again afterwards. Table tests cover bad entries
 * and bad archives, while the others pin file content, cancellation, move semantics and the path
 * rule by itself.
 */
#include "backend/ZipExtraction.h"
#include "support/Sandbox.h"
#include "support/ZipBuilder.h"

#include <atomic>
#include <gtest/gtest.h>

using backend::extractZip;
using backend::ZipExtraction;
using kestro::test::ZipBuilder;

namespace
{
// Archives go in their own subfolder of the sandbox root, so EntryTable's recursive search of that
// root finds the archive too and has to count it.
juce::File sampleFolder (const kestro::test::Sandbox& sandbox)
{
    auto folder = sandbox.root().getChildFile ("zips");
    folder.createDirectory();
    return folder;
}

/** Everything below folder as "relative/path" (folders end with "/"), sorted. */
juce::StringArray listTree (const juce::File& folder)
{
    juce::StringArray items;
    // Links are listed but not entered, so a link to a folder elsewhere can't pull foreign files
    // into the result.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        items.add (f.getRelativePathFrom (folder) + (f.isDirectory() ? "/" : ""));
    // The file system returns entries in no fixed order, and StringArray equality depends on
    // order. The sort is case-sensitive, so expected trees must be written that way: "dir/",
    // "dir/f.txt", "dir/sub/".
    items.sort (false);
    return items;
}
} // namespace

TEST (ZipExtraction, EntryTable)
{
    struct Case
    {
        const char* name;
        std::function<void (ZipBuilder&)> build;
        // An empty function means the archive is used exactly as the builder wrote it.
        std::function<void (const juce::File&)> damage; // applied to the written archive
        juce::String expectedError; // empty: success
        // Filled in for failures too, because files written before the error stay until the result
        // is released.
        juce::StringArray expectedTree; // what the folder holds afterwards
    };

    // Rows with a bad path put ok.txt before it, and most put after.txt behind it. The expected
    // tree holds only ok.txt, which shows that extraction stops at the first bad entry without
    // undoing earlier ones. Rows whose entry can't be opened or read still expect a file of that
    // name. An archive without entries counts as an error, though its folder is made.
    const std::vector<Case> cases = {
        { "parent part", [] (ZipBuilder& z)
          { z.addText ("ok.txt", "ok").addText ("../x", "x").addText ("after.txt", "a"); },
          {},
          "Zip entry has an unsafe path: ../x",
          { "ok.txt" } },
        { "absolute", [] (ZipBuilder& z)
          { z.addText ("ok.txt", "ok").addText ("/abs", "x").addText ("after.txt", "a"); },
          {},
          "Zip entry has an unsafe path: /abs",
          { "ok.txt" } },
        { "drive form", [] (ZipBuilder& z)
          { z.addText ("ok.txt", "ok").addText ("C:x", "x").addText ("after.txt", "a"); },
          {},
          "Zip entry has an unsafe path: C:x",
          { "ok.txt" } },
        { "empty name", [] (ZipBuilder& z)
          { z.addText ("ok.txt", "ok").addText ("", "x").addText ("after.txt", "a"); },
          {},
          "Zip entry has an unsafe path: ",
          { "ok.txt" } },
        { "deep parent", [] (ZipBuilder& z)
          { z.addText ("ok.txt", "ok").addText ("a/../../x", "x"); },
          {},
          "Zip entry has an unsafe path: a/../../x",
          { "ok.txt" } },
        { "backslash parent", [] (ZipBuilder& z)
          { z.addText ("ok.txt", "ok").addText ("a\\..\\..\\x", "x"); },
          {},
          "Zip entry has an unsafe path: a\\..\\..\\x",
          { "ok.txt" } },
        { "backslash separator", [] (ZipBuilder& z)
          { z.addText ("a\\b.txt", "b"); },
          {},
          {},
          { "a/", "a/b.txt" } },
        { "folder entries", [] (ZipBuilder& z)
          { z.addFolder ("dir/").addFolder ("dir/sub/").addText ("dir/f.txt", "f"); },
          {},
          {},
          { "dir/", "dir/f.txt", "dir/sub/" } },
        { "same name twice", [] (ZipBuilder& z)
          { z.addText ("twice.txt", "first, longer text").addText ("twice.txt", "second"); },
          {},
          {},
          { "twice.txt" } },
        { "link entry becomes a file", [] (ZipBuilder& z)
          { z.addSymlink ("link", "/etc/passwd"); },
          {},
          {},
          { "link" } },
        { "corrupt stored entry", [] (ZipBuilder& z)
          { z.addText ("data.bin", std::string (4096, 'k'), false); },
          [] (const juce::File& f)
          { ASSERT_TRUE (ZipBuilder::corruptStoredEntry (f, "data.bin")); },
          "Failed to unzip entry: data.bin",
          { "data.bin" } },
        { "unknown method", [] (ZipBuilder& z)
          { z.addText ("m.bin", "method", false); },
          [] (const juce::File& f)
          { ASSERT_TRUE (ZipBuilder::patchMethod (f, "m.bin", 12)); },
          "Failed to open zip entry: m.bin",
          { "m.bin" } },
        { "encrypted entry", [] (ZipBuilder& z)
          { z.addText ("e.bin", "secret", false); },
          [] (const juce::File& f)
          { ASSERT_TRUE (ZipBuilder::setEncryptedFlag (f, "e.bin")); },
          "Failed to open zip entry: e.bin",
          { "e.bin" } },
        { "no entries", [] (ZipBuilder&) {}, {}, "Zip archive is empty.", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto zip = sampleFolder (sandbox).getChildFile ("case.zip");

        ZipBuilder builder;
        c.build (builder);
        ASSERT_TRUE (builder.writeTo (zip).wasOk());
        // An ASSERT inside the damage callback returns from that lambda only, so the case still
        // goes on to extract after a failed patch.
        if (c.damage)
            c.damage (zip);

        // Declared outside the inner scope because a juce::File is just a path: it stays usable
        // after the result has been destroyed.
        juce::File folder;
        {
            auto result = extractZip (zip.getFullPathName(), {});
            EXPECT_EQ (result.error, c.expectedError);
            EXPECT_FALSE (result.cancelled);
            folder = result.folder;
            ASSERT_TRUE (folder.isDirectory());
            // On failure the folder field is still set, but getExtractedFolder() returns an empty
            // File, so callers can't take a partial extraction for a complete one.
            EXPECT_EQ (result.getExtractedFolder(), c.expectedError.isEmpty() ? folder : juce::File());
            EXPECT_EQ (listTree (folder), c.expectedTree);

            // The tree shows "link" for a regular file and for a link to a file alike, so the kind
            // has to be checked separately.
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
                EXPECT_FALSE (f.isSymbolicLink()) << f.getFullPathName();
        }
        EXPECT_FALSE (folder.exists()) << "released result keeps its folder";

        // Nothing landed beside the extraction folder or anywhere else in the sandbox.
        EXPECT_EQ (sandbox.root().findChildFiles (juce::File::findFiles, true, "*").size(), 1) << "only the archive";
    }
}

TEST (ZipExtraction, WrittenContent)
{
    kestro::test::Sandbox sandbox;
    // The upper-case extension checks that the name test ignores case.
    const auto zip = sampleFolder (sandbox).getChildFile ("content.ZIP");

    // With a 4-byte int this is 1,200,000 bytes, a little over 18 blocks of 64 KiB. Each value
    // occurs once, so a lost, repeated or swapped block changes the comparison.
    juce::MemoryBlock big (300000 * sizeof (int));
    for (int i = 0; i < 300000; ++i)
        static_cast<int*> (big.getData())[i] = i;

    ASSERT_TRUE (ZipBuilder()
                     .addText ("twice.txt", "first, longer text")
                     .addText ("twice.txt", "second")
                     .addSymlink ("link", "/etc/passwd")
                     .addFile ("big.bin", big, true)
                     .addText ("a\\b.txt", "b")
                     .writeTo (zip)
                     .wasOk());

    auto result = extractZip (zip.getFullPathName(), {});
    ASSERT_EQ (result.error, "");
    const auto folder = result.getExtractedFolder();
    // The second text is shorter on purpose: writing over the first without truncating would leave
    // "second longer text".
    EXPECT_EQ (folder.getChildFile ("twice.txt").loadFileAsString(), "second");
    // The link's target path becomes the plain content of the file.
    EXPECT_EQ (folder.getChildFile ("link").loadFileAsString(), "/etc/passwd");
    EXPECT_EQ (folder.getChildFile ("a/b.txt").loadFileAsString(), "b");

    juce::MemoryBlock written;
    ASSERT_TRUE (folder.getChildFile ("big.bin").loadFileAsData (written));
    EXPECT_TRUE (written == big);

    // Fresh folders of 32 lower-case hex digits below the private temp root.
    EXPECT_TRUE (folder.getFileName().containsOnly ("0123456789abcdef"));
    // containsOnly() also accepts shorter and even empty names, so the length needs its own check.
    EXPECT_EQ (folder.getFileName().length(), 32);
    EXPECT_EQ (folder.getParentDirectory(), backend::extractionTempRoot().getChildFile ("extracted-archives"));
    EXPECT_TRUE (folder.isAChildOf (sandbox.kind ("temp")));
}

TEST (ZipExtraction, ArchiveTable)
{
    struct Case
    {
        const char* name;
        const char* fileName;
        std::function<void (const juce::File&)> make;
        juce::String expectedPrefix; // followed by the path
        // False when the path is refused before a folder is created, true when opening the archive
        // itself fails.
        bool folderMade;
    };

    const auto validZip = [] (const juce::File& f)
    { ASSERT_TRUE (ZipBuilder().addText ("a.txt", "a").writeTo (f).wasOk()); };

    // The "further extension" row holds a valid archive, so only its name can cause the refusal.
    const std::vector<Case> cases = {
        { "missing file", "missing.zip", [] (const juce::File&) {}, "Zip file not found: ", false },
        { "further extension", "x.zip.part", validZip, "Not a zip file: ", false },
        { "random bytes", "random.zip", [] (const juce::File& f)
          {
              // The fixed seed gives the same bytes on every run.
              juce::Random r (7);
              juce::MemoryBlock m (5000);
              r.fillBitsRandomly (m.getData(), m.getSize());
              f.replaceWithData (m.getData(), m.getSize());
          },
          "Failed to open zip: ",
          true },
        { "cut in half", "cut.zip", [&] (const juce::File& f)
          {
              validZip (f);
              juce::MemoryBlock m;
              f.loadFileAsData (m);
              // A zip keeps its central directory at the end, so dropping the second half leaves
              // nothing to locate the entries with.
              f.replaceWithData (m.getData(), m.getSize() / 2);
          },
          "Failed to open zip: ",
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto zip = sampleFolder (sandbox).getChildFile (c.fileName);
        c.make (zip);

        juce::File folder;
        {
            auto result = extractZip (zip.getFullPathName(), {});
            EXPECT_EQ (result.error, c.expectedPrefix + zip.getFullPathName());
            EXPECT_EQ (result.folder.isDirectory(), c.folderMade);
            folder = result.folder;
        }
        EXPECT_FALSE (folder.exists());
    }

    kestro::test::Sandbox sandbox;
    const auto folderNotZip = sampleFolder (sandbox).getChildFile ("dir.zip");
    folderNotZip.createDirectory();
    // Existing is not enough: a folder with a .zip name is reported as not found. The empty path
    // below gets the same error rather than the one about the extension.
    EXPECT_EQ (extractZip (folderNotZip.getFullPathName(), {}).error, "Zip file not found: " + folderNotZip.getFullPathName());
    EXPECT_EQ (extractZip ({}, {}).error, "Zip file not found: ");
}

TEST (ZipExtraction, CancelStopsWithinOneBlock)
{
    kestro::test::Sandbox sandbox;
    const auto zip = sampleFolder (sandbox).getChildFile ("large.zip");
    // 8 MiB is 128 blocks of 64 KiB, far more than are written before the cancel, so the entry
    // can't finish first.
    constexpr juce::uint64 entrySize = 8 * 1024 * 1024;
    ASSERT_TRUE (ZipBuilder().addGenerated ("large.bin", entrySize, false, ZipBuilder::textLikeData (1)).addText ("after.txt", "a").writeTo (zip).wasOk());

    const auto askedBeforeStopping = 20;
    std::atomic<int> calls { 0 };
    juce::File folder;
    {
        // Calls 1 to 20 return false and call 21 returns true.
        auto result = extractZip (zip.getFullPathName(), [&]
                                  { return ++calls > askedBeforeStopping; });
        EXPECT_EQ (result.error, "Unzip cancelled by user.");
        EXPECT_TRUE (result.cancelled);
        EXPECT_EQ (result.getExtractedFolder(), juce::File());
        folder = result.folder;

        // Before the archive, before the entry, then once per 64 KiB block.
        const auto written = folder.getChildFile ("large.bin").getSize();
        // Two of the 20 passed checks come before any data, leaving 18 blocks: 18 * 65536 =
        // 1,179,648 bytes. The size is read inside the scope because the file goes with the
        // result.
        EXPECT_EQ (written, (juce::int64) (askedBeforeStopping - 2) * 65536);
        EXPECT_FALSE (folder.getChildFile ("after.txt").exists());
    }
    EXPECT_FALSE (folder.exists());

    auto before = extractZip (zip.getFullPathName(), []
                              { return true; });
    EXPECT_TRUE (before.cancelled);
    EXPECT_EQ (before.folder, juce::File()) << "no folder is made when cancelled before starting";
}

TEST (ZipExtraction, MovedResultOwnsTheFolder)
{
    kestro::test::Sandbox sandbox;
    const auto zip = sampleFolder (sandbox).getChildFile ("m.zip");
    ASSERT_TRUE (ZipBuilder().addText ("a.txt", "a").writeTo (zip).wasOk());

    std::vector<ZipExtraction> kept;
    juce::File folder;
    {
        auto result = extractZip (zip.getFullPathName(), {});
        folder = result.getExtractedFolder();
        kept.push_back (std::move (result));
        // Reading the moved-from object is deliberate. It must have given up its folder, or its
        // destructor at the end of this scope would delete what the element in kept now owns.
        EXPECT_EQ (result.folder, juce::File());
        EXPECT_EQ (result.error, "");
    }
    EXPECT_TRUE (folder.getChildFile ("a.txt").existsAsFile());

    // A folder handed on early is already gone when the result goes.
    kept.front().cleanup();
    EXPECT_FALSE (folder.exists());
    // Destroys a result that was already cleaned up, so cleanup followed by destruction has to be
    // harmless.
    kept.clear();
}

TEST (ZipExtraction, UnsafeNames)
{
    // A ".." part is refused after either separator, even in "a/../b", which would end up inside
    // the folder.
    for (auto* name : { "", "/x", "\\x", "a:b", "..", "a/..", "..\\a", "a/../b" })
        EXPECT_TRUE (backend::isUnsafeEntryPath (name)) << name;

    // Only a part that is exactly ".." counts: dots within a longer name, "..." and a single "."
    // are accepted.
    for (auto* name : { "a", "a/b", "a\\b", "..a", "a..", "a/.../b", "./a" })
        EXPECT_FALSE (backend::isUnsafeEntryPath (name)) << name;
}
