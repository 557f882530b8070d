// Preset pack install and uninstall and expansion pack uninstall through the real service.

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/SafeFs.h"
#include "service/PresetFiles.h"
#include "service/PresetReadBudget.h"
#include "service/RequestLog.h"
#include "shared/CompressedValueTree.h"
#include "shared/PresetLibraryIds.h"
#include "support/CorvaneConsole.h"
#include "support/FolderSwapper.h"
#include "support/PresetFixtures.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using backend::installer::WindowsPrivilegedInstallerService;
using kestro::test::CorvaneConsole;

namespace
{
// Each test runs against its own sandbox, a freshly started service console and a client on that
// console's socket. Members are built in the order declared, so the sandbox must come before the
// three paths taken from its root. They are destroyed in reverse, which drops the client first,
// then the console, and the sandbox last, once nothing uses its folders. The three File members
// are only paths: nothing exists there until a test creates it, and several tests rely on that.
struct PackFixture : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;
    std::unique_ptr<WindowsPrivilegedInstallerService> client;
    juce::File patches = sandbox.root().getChildFile ("commonAppData/Kestro/Zenith/Patches");
    juce::File pack = sandbox.root().getChildFile ("temp/extract/pack");
    juce::File library = sandbox.root().getChildFile ("userAppData/Kestro/Zenith/Data/Zintra_md_lib.kestro");

    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
    // client.
    void SetUp() override
    {
        const auto started = console.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
        client = std::make_unique<WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile());
    }

    // The file's extension picks the form: .xml is written as plain XML, anything else as a
    // compressed tree. The collection is stored inside the preset and is independent of the folder
    // the file lies in, which lets a test put a "Dawn" preset into the Dusk folder. The file is
    // returned so that a caller can write it and keep its path in one expression.
    static juce::File preset (const juce::File& file, const juce::String& collection, const juce::String& name = "P")
    {
        kestro::test::PresetFields fields;
        fields.collection = collection;
        fields.name = name;

        if (file.hasFileExtension ("xml"))
            kestro::test::writeXmlPreset (kestro::test::makePreset (fields), file);
        else
            kestro::test::writeCompressedPreset (kestro::test::makePreset (fields), file);

        return file;
    }

    // Holds the permission bits without the file type, so a folder compares equal to a plain 0700.
    static int modeOf (const juce::File& f) { return kestro::platform::SafeFs::nodeOf (f).mode; }
};
} // namespace

// The pack mixes three valid presets from two subfolders with two that must not be installed. The
// valid ones land side by side in Patches/Dusk, since the collection named in a preset decides its
// place and the pack's own subfolders are not carried over. Bad files are left out without failing
// the request.
TEST_F (PackFixture, installsTheValidPresetsIntoTheCollectionFolder)
{
    preset (pack.getChildFile ("a/one.xml"), "Dusk");
    preset (pack.getChildFile ("a/two.kestro"), "Dusk");
    preset (pack.getChildFile ("b/three.xml"), "Dusk");
    // The root element is not closed, so this does not parse; the log must name the file while its
    // valid neighbour three.xml still installs.
    pack.getChildFile ("b/broken.xml").replaceWithText ("<patch><metadata/>");
    // Joined to the preset folder, this collection name would resolve to a sibling of Patches,
    // which is where the check for "Escaped" looks.
    preset (pack.getChildFile ("escape.xml"), "../Escaped");
    // A file in the collection that the pack does not have. It must be gone afterwards, because an
    // install replaces the collection and does not merge into it.
    patches.getChildFile ("Dusk/old.xml").create();

    const auto result = client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto installed = patches.getChildFile ("Dusk");
    for (auto name : { "one.xml", "two.kestro", "three.xml" })
        EXPECT_TRUE (installed.getChildFile (name).existsAsFile()) << name;

    EXPECT_FALSE (installed.getChildFile ("old.xml").exists());
    EXPECT_FALSE (installed.getChildFile ("broken.xml").exists());
    EXPECT_FALSE (patches.getParentDirectory().getChildFile ("Escaped").exists());
    // The marker belongs in the preset folder itself, not in the collection that was installed.
    EXPECT_TRUE (patches.getChildFile (".scan").existsAsFile());
    EXPECT_FALSE (installed.getChildFile (".scan").exists());
    EXPECT_TRUE (CorvaneConsole::logText().contains ("broken.xml is invalid."));

    // Granted to the group, never writable by others.
    EXPECT_EQ (modeOf (installed) & 02, 0);
    EXPECT_EQ (modeOf (installed.getChildFile ("one.xml")) & 02, 0);
    // A folder needs the execute bit as well to be entered, so the group gets 070 there and 060 on
    // files. A folder of mode 0775, for example, passes both checks: 0775 & 070 is 070, and 0775 &
    // 02 is 0.
    EXPECT_EQ (modeOf (installed) & 070, 070);
    EXPECT_EQ (modeOf (installed.getChildFile ("one.xml")) & 060, 060);
}

// Every case fails, each with its own exact text, so that a caller can tell bad arguments, refused
// paths and packs without usable presets apart. The cases share one destination that must still
// not exist at the end.
TEST_F (PackFixture, reportsPacksThatInstallNothing)
{
    const auto invalidOnly = sandbox.root().getChildFile ("temp/invalid");
    // Creating the file first also makes its missing parent folder, which the text written next
    // needs.
    invalidOnly.getChildFile ("x.xml").create();
    invalidOnly.getChildFile ("x.xml").replaceWithText ("not a preset");
    invalidOnly.getChildFile ("y.kestro").replaceWithText ("nor this");
    const auto empty = sandbox.root().getChildFile ("temp/empty");
    empty.getChildFile ("readme.txt").create();

    struct Case
    {
        juce::String name, source, destination, expected;
    };

    // The first case finds two candidates, x.xml and y.kestro, and counts both as invalid, with no
    // failures since nothing was left to copy. The second finds no candidate at all and gets a
    // different message. The folder above Patches is refused as a destination although it lies in
    // the same product's area.
    const Case cases[] {
        { "only invalid presets", invalidOnly.getFullPathName(), patches.getFullPathName(), "No presets were installed. Failures: 0, invalid files: 2" },
        { "no preset files", empty.getFullPathName(), patches.getFullPathName(), "No valid patch files found in download resource." },
        { "no destination", empty.getFullPathName(), "", "Missing required preset pack fields" },
        { "missing source", sandbox.root().getChildFile ("temp/none").getFullPathName(), patches.getFullPathName(), "Source directory not found: " + sandbox.root().getChildFile ("temp/none").getFullPathName() },
        { "destination not a preset folder", empty.getFullPathName(), sandbox.root().getChildFile ("commonAppData/Kestro/Zenith").getFullPathName(), "Access denied: path not allowed: " + sandbox.root().getChildFile ("commonAppData/Kestro/Zenith").getFullPathName() },
        { "source outside the sandbox", "/etc", patches.getFullPathName(), "Access denied: path not allowed: /etc" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (client->installPresetPack (c.source, c.destination).getErrorMessage(), c.expected);
    }

    // The cancel arrives while no install is running, yet the next install takes it: the same
    // arguments that gave "No valid patch files found" above now give "Installer cancelled".
    EXPECT_TRUE (client->terminateInstaller (0).wasOk());
    EXPECT_EQ (client->installPresetPack (empty.getFullPathName(), patches.getFullPathName()).getErrorMessage(), "Installer cancelled");

    // A pack with nothing to install leaves no folders behind.
    EXPECT_FALSE (patches.exists());
}

// With a library present, its entries decide what is removed. Files of the named collection are
// deleted where they lie in a preset folder, be it the shared one or the user's own, and the
// library is rewritten with the entries that remain.
TEST_F (PackFixture, uninstallsACollectionThroughTheLibrary)
{
    // Listed as "Dusk" like the presets to be removed, but lying directly in the product folder. A
    // library entry alone must not be enough to have a file deleted.
    const auto keptOutside = preset (sandbox.root().getChildFile ("commonAppData/Kestro/Zenith/elsewhere.xml"), "Dusk");
    const auto dusk1 = preset (patches.getChildFile ("Dusk/one.xml"), "Dusk");
    const auto dusk2 = preset (sandbox.root().getChildFile ("documents/Kestro/Zenith/User Patches/mine.kestro"), "Dusk");
    const auto dawn = preset (patches.getChildFile ("Dawn/dawn.xml"), "Dawn");

    juce::ValueTree lib ("MD_LIB");
    // The order of the entries matters to the checks below: with the two removable Dusk entries
    // taken out of four, Dawn becomes child 0 and the entry outside the preset folders child 1.
    for (auto [file, collection] : { std::pair { dusk1, "Dusk" }, std::pair { dusk2, "Dusk" }, std::pair { dawn, "Dawn" }, std::pair { keptOutside, "Dusk" } })
    {
        juce::ValueTree entry ("Patch");
        entry.setProperty ("collection", collection, nullptr);
        entry.setProperty ("path", file.getFullPathName(), nullptr);
        lib.appendChild (entry, nullptr);
    }

    library.getParentDirectory().createDirectory();
    const auto bytes = kestro::CompressedValueTree::toCompressedData (lib);
    library.replaceWithData (bytes.getData(), bytes.getSize());

    const auto result = client->uninstallPresetPack (library.getFullPathName(), "Dusk", patches.getFullPathName());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_FALSE (dusk1.exists());
    EXPECT_FALSE (dusk2.exists());
    EXPECT_TRUE (dawn.existsAsFile());
    EXPECT_TRUE (keptOutside.existsAsFile()); // not inside a preset folder: kept, and so is its entry
    // An uninstall that goes by the library leaves no marker, unlike the one without a library in
    // the next test.
    EXPECT_FALSE (patches.getChildFile (".scan").exists());

    const auto rewritten = kestro::CompressedValueTree::readFile (library);
    ASSERT_EQ (rewritten.getNumChildren(), 2);
    EXPECT_EQ (rewritten.getChild (0)["collection"].toString(), "Dawn");
    EXPECT_EQ (rewritten.getChild (1)["path"].toString(), keptOutside.getFullPathName());

    // A library that exists but cannot be read is a failure. It must not be treated like an absent
    // one, for which the service searches the preset folder instead.
    library.replaceWithText ("garbage");
    EXPECT_EQ (client->uninstallPresetPack (library.getFullPathName(), "Dawn", patches.getFullPathName()).getErrorMessage(), "Failed to uninstall preset pack.");
}

// The library file is not created in this test, so the service has to find the presets by reading
// those in the folder it is given. It goes by the collection stored in each preset: other.xml lies
// in the Dusk folder but says "Dawn", and stays.
TEST_F (PackFixture, uninstallsACollectionFromThePresetFolderWithoutALibrary)
{
    const auto dusk = preset (patches.getChildFile ("Dusk/one.xml"), "Dusk");
    const auto dawn = preset (patches.getChildFile ("Dusk/other.xml"), "Dawn");

    ASSERT_TRUE (client->uninstallPresetPack (library.getFullPathName(), "Dusk", patches.getFullPathName()).wasOk());
    EXPECT_FALSE (dusk.exists());
    EXPECT_TRUE (dawn.existsAsFile());
    EXPECT_TRUE (patches.getChildFile (".scan").existsAsFile());

    // Nothing there at all: nothing to do.
    EXPECT_TRUE (client->uninstallPresetPack (library.getFullPathName(), "Dusk", sandbox.root().getChildFile ("documents/none").getFullPathName()).wasOk());

    struct Case
    {
        juce::String name, libraryPath, collection, content, expected;
    };

    // The second case differs from a good request only in the library's file name: another file in
    // the very same folder is refused. An empty collection is rejected as a missing field and does
    // not match anything.
    const Case cases[] {
        { "missing collection", library.getFullPathName(), "", patches.getFullPathName(), "Missing required preset pack uninstall fields" },
        { "library of another name", library.getSiblingFile ("other.kestro").getFullPathName(), "Dusk", patches.getFullPathName(), "Access denied: path not allowed: " + library.getSiblingFile ("other.kestro").getFullPathName() },
        { "content outside", library.getFullPathName(), "Dusk", "/etc", "Access denied: path not allowed: /etc" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (client->uninstallPresetPack (c.libraryPath, c.collection, c.content).getErrorMessage(), c.expected);
    }
}

// Removing an expansion deletes its content file and marks the preset folder. Repeating the
// request succeeds too, so a client may retry without first checking what is left.
TEST_F (PackFixture, uninstallsAnExpansionPack)
{
    const auto content = sandbox.root().getChildFile ("commonAppData/Kestro/Zenith/Content/Night.zlq2");
    content.getParentDirectory().createDirectory();
    content.replaceWithText ("content");
    // The marker is written into this folder, so the test makes it beforehand.
    patches.createDirectory();

    ASSERT_TRUE (client->uninstallExpansionPack (content.getFullPathName(), patches.getFullPathName()).wasOk());
    EXPECT_FALSE (content.exists());
    EXPECT_TRUE (patches.getChildFile (".scan").existsAsFile());

    EXPECT_TRUE (client->uninstallExpansionPack (content.getFullPathName(), patches.getFullPathName()).wasOk());
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Expansion pack not found; treating as already uninstalled."));

    // Lies in the same folder as the expansion content but has another extension. The location
    // alone does not permit a removal, and the refusal must leave the file where it is.
    const auto other = sandbox.root().getChildFile ("commonAppData/Kestro/Zenith/Content/notes.txt");
    other.replaceWithText ("keep");
    EXPECT_EQ (client->uninstallExpansionPack (other.getFullPathName(), patches.getFullPathName()).getErrorMessage(), "Access denied: path not allowed: " + other.getFullPathName());
    // The content file is already gone by now, which would count as success; the empty preset
    // folder still makes the request fail, as the required fields are checked first.
    EXPECT_EQ (client->uninstallExpansionPack (content.getFullPathName(), "").getErrorMessage(), "Missing required expansion pack uninstall fields");
    EXPECT_TRUE (other.existsAsFile());
}

// A library can list files that were deleted by hand. Uninstalling their collection must count
// them as removed and drop their entries, or the library would keep naming presets that no request
// can ever clear.
TEST_F (PackFixture, libraryEntriesWhoseFilesAreAlreadyGoneAreRemoved)
{
    const auto gone = patches.getChildFile ("Dusk/one.xml"); // its folder was never there
    const auto kept = preset (patches.getChildFile ("Dawn/dawn.xml"), "Dawn");

    juce::ValueTree lib ("MD_LIB");
    for (auto [file, collection] : { std::pair { gone, "Dusk" }, std::pair { kept, "Dawn" } })
        lib.appendChild (juce::ValueTree ("Patch", { { "collection", collection }, { "path", file.getFullPathName() } }), nullptr);

    library.getParentDirectory().createDirectory();
    const auto bytes = kestro::CompressedValueTree::toCompressedData (lib);
    library.replaceWithData (bytes.getData(), bytes.getSize());

    const auto result = client->uninstallPresetPack (library.getFullPathName(), "Dusk", patches.getFullPathName());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto rewritten = kestro::CompressedValueTree::readFile (library);
    // Two entries went in. The Dusk one goes although neither its file nor its folder ever
    // existed, and the Dawn one stays.
    ASSERT_EQ (rewritten.getNumChildren(), 1);
    EXPECT_EQ (rewritten.getChild (0)["collection"].toString(), "Dawn");
}

// Symbolic links stand in for the library file and for the content folder. Each must be refused by
// name, and the preset behind the linked folder, which lies outside the sandbox, must survive.
TEST_F (PackFixture, aRefusedLibraryOrContentFolderIsAFailure)
{
    const auto victim = juce::File ("/tmp").getChildFile ("kestro-victim-" + juce::Uuid().toString());
    const auto victimPreset = preset (victim.getChildFile ("Patches/Dusk/one.xml"), "Dusk");
    const auto realLibrary = sandbox.root().getChildFile ("documents/real_lib/Zintra_md_lib.kestro");
    realLibrary.getParentDirectory().createDirectory();
    realLibrary.replaceWithText ("x");
    const auto linkedLibrary = library.getSiblingFile ("linked/Zintra_md_lib.kestro");
    linkedLibrary.getParentDirectory().createDirectory();
    // The object is the target and the argument is where the link is made, so the linked library
    // points at the real one.
    realLibrary.createSymbolicLink (linkedLibrary, true);
    const auto linkedContent = sandbox.root().getChildFile ("documents/linked-patches");
    linkedContent.getParentDirectory().createDirectory();
    victim.getChildFile ("Patches").createSymbolicLink (linkedContent, true);

    struct Case
    {
        juce::String name, libraryPath, content;
    };

    // In the first case both paths are links and the message names the library, so the library is
    // checked before the content folder. The second case passes a library path at which nothing
    // exists, leaving the content folder as the only thing to refuse.
    const Case cases[] {
        { "library that is a link", linkedLibrary.getFullPathName(), linkedContent.getFullPathName() },
        { "content folder that is a link", library.getFullPathName(), linkedContent.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Picks the path the message must name from the case's own name, so a new case needs the
        // word "library" in its name exactly when the library is what gets refused.
        const auto refused = juce::File (c.name.contains ("library") ? c.libraryPath : c.content).getFullPathName();
        EXPECT_EQ (client->uninstallPresetPack (c.libraryPath, "Dusk", c.content).getErrorMessage(), "Access denied: path not allowed: " + refused);
    }

    EXPECT_TRUE (victimPreset.existsAsFile());
    victim.deleteRecursively();
}

TEST_F (PackFixture, aPresetFolderSwappedForALinkDuringAnInstallIsNeverFollowed)
{
    // Whoever may write the folder above the preset folder swaps it for a link out of every
    // area, again and again, while installs run.
    const auto victim = juce::File ("/tmp").getChildFile ("kestro-victim-" + juce::Uuid().toString());
    // The folder behind the link has a Dusk of its own. An install that followed the link would
    // replace that folder, losing keep.txt, or put one.xml into it; both are checked after every
    // round.
    victim.getChildFile ("Dusk").createDirectory();
    victim.getChildFile ("Dusk/keep.txt").replaceWithText ("victim");

    for (auto name : { "one.xml", "two.xml" })
        preset (pack.getChildFile (name), "Dusk");

    patches.createDirectory();
    // A sibling, so that moving the folder there and back is a plain rename in one parent folder.
    const auto aside = patches.getSiblingFile ("Patches-real");

    std::atomic<bool> stop { false };
    // One round moves the real folder aside, puts a link under its name, yields so that an install
    // can meet the link, then removes the link and moves the folder back. Errors are dropped on
    // purpose: a step may fail when the install has just made or moved something under the same
    // name, and the next round simply tries again. Removing the path takes away the link itself,
    // not the folder it points to.
    std::thread swapper ([&]
                         {
                             namespace fs = std::filesystem;
                             const fs::path real (patches.getFullPathName().toStdString());
                             const fs::path away (aside.getFullPathName().toStdString());
                             std::error_code ignored;

                             while (! stop.load())
                             {
                                 fs::rename (real, away, ignored);
                                 fs::create_directory_symlink (victim.getFullPathName().toStdString(), real, ignored);
                                 std::this_thread::yield();
                                 fs::remove (real, ignored);
                                 fs::rename (away, real, ignored);
                             } });

    // A failed check ends the test with the swapper stopped and the victim gone, not with a
    // thread still running.
    const juce::ScopeGuard cleanUp { [&]
                                     {
                                         stop = true;
                                         swapper.join();
                                         victim.deleteRecursively();
                                     } };

    // The result of each install is ignored, since one that meets the link may well be refused.
    // What counts is that the folder behind the link is untouched after each round, and many
    // rounds are needed because a single one may miss the moment of the swap.
    for (int i = 0; i < 200; ++i)
    {
        client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
        ASSERT_EQ (victim.getChildFile ("Dusk/keep.txt").loadFileAsString(), "victim") << "after " << i << " installs";
        ASSERT_FALSE (victim.getChildFile ("Dusk/one.xml").exists()) << "after " << i << " installs";
    }
}

TEST_F (PackFixture, theAccessGrantedAfterAnInstallNeverFollowsAFolderSwappedForALink)
{
    // The folder above the preset folder is swapped for a link to private folders elsewhere,
    // again and again, while installs run: the access granted on the installed collection
    // must never open those folders up.
    const auto victim = juce::File ("/tmp").getChildFile ("kestro-victim-" + juce::Uuid().toString());
    const auto victimFile = victim.getChildFile ("Patches/Dusk/keep.txt");
    const juce::ScopeGuard removeVictim { [&]
                                          { victim.deleteRecursively(); } };
    ASSERT_TRUE (victimFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (victimFile.replaceWithText ("victim"));

    // Only the owner has access to begin with, so any group bit granted through the link shows up
    // as a changed mode in the checks below.
    for (auto f : { victim.getChildFile ("Patches"), victimFile.getParentDirectory(), victimFile })
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), f.isDirectory() ? 0700 : 0600), 0);

    for (auto name : { "one.xml", "two.xml" })
        preset (pack.getChildFile (name), "Dusk");

    ASSERT_TRUE (patches.createDirectory());
    // Counts the installs that succeeded. Together with the check that a swap took place, it keeps
    // the test from passing emptily: modes would also stay unchanged if every install were refused
    // or no swap ever happened.
    int installed = 0;
    {
        // The block ends the swapper's life before the last check and before the folder it swaps
        // in is deleted by the guard declared earlier.
        const kestro::test::FolderSwapper swapper (patches.getParentDirectory(), victim);

        for (int i = 0; i < 200; ++i)
        {
            if (client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()).wasOk())
                ++installed;

            ASSERT_EQ (modeOf (victim.getChildFile ("Patches")), 0700) << "after " << i << " installs";
            ASSERT_EQ (modeOf (victimFile.getParentDirectory()), 0700) << "after " << i << " installs";
            ASSERT_EQ (modeOf (victimFile), 0600) << "after " << i << " installs";
            ASSERT_FALSE (victim.getChildFile ("Patches/.scan").exists()) << "after " << i << " installs";
        }

        EXPECT_TRUE (swapper.hasSwapped());
    }

    EXPECT_GT (installed, 0);
}

TEST_F (PackFixture, aStopDuringALongInstallEndsItBetweenFiles)
{
    // Many presets that take a moment each to read: without a look at the stop request between
    // them, the handler outlived the four seconds the service waits at exit. Each stays small, so
    // even on a loaded machine the one being read when the stop comes ends well within that wait.
    const auto small = preset (sandbox.root().getChildFile ("temp/small.xml"), "Bulk");
    auto text = small.loadFileAsString();
    // Finds the closing tag of the root element, the last one in the text, and inserts the extra
    // elements before it so that the XML stays well formed. With 25,000 elements of four
    // characters each, every preset grows by about 100,000 bytes.
    const auto close = text.lastIndexOf ("</");
    text = text.substring (0, close) + "<bulk>" + juce::String::repeatedString ("<p/>", 25000) + "</bulk>" + text.substring (close);

    pack.createDirectory();

    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (pack.getChildFile ("p" + juce::String (i) + ".xml").replaceWithText (text));

    // The call blocks until the service answers, so it runs on a thread of its own. The future's
    // destructor waits for that thread, which keeps the fixture alive until the call is over even
    // when a check ends the test early.
    auto install = std::async (std::launch::async, [this]
                               { return client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()); });

    // Waits until the log names the first preset, so that the stop reaches an install under way
    // and not one yet to begin. The wait is bounded at 500 times 20 ms, ten seconds, after which
    // the test goes on regardless.
    for (int i = 0; i < 500 && ! CorvaneConsole::logText().contains ("p0.xml"); ++i)
        juce::Thread::sleep (20);

    // 15 is SIGTERM, the ordinary request to end. The service must leave with exit code 0, and the
    // client's pending call must return a failure and not hang.
    console.signal (15);
    ASSERT_TRUE (console.waitForExit (20000));
    EXPECT_EQ (console.getExitCode(), 0) << console.getOutput();
    EXPECT_FALSE (install.get().wasOk());
    EXPECT_FALSE (CorvaneConsole::logText().contains ("busy connection(s) behind"));
}

TEST_F (PackFixture, whatIsInstalledIsWhatWasValidated)
{
    // The pack's owner exchanges a valid preset with an invalid file of the same name, again
    // and again, while installs run: no install may ever place the invalid one.
    const auto valid = preset (pack.getChildFile ("x.xml"), "Dusk");
    // Kept in the same sandbox as the pack because an exchange of two names works only within one
    // file system.
    const auto aside = sandbox.root().getChildFile ("temp/aside.xml");
    ASSERT_TRUE (aside.replaceWithText ("<patch>not valid</patch>"));

    std::atomic<bool> stop { false };
    // The exchange is atomic: x.xml exists at every moment and is either wholly valid or wholly
    // invalid. An install that validated the file by name and then opened the name again to copy
    // it could therefore pick up the other one.
    std::thread swapper ([&]
                         {
                             while (! stop.load())
                                 ::renameat2 (AT_FDCWD, valid.getFullPathName().toRawUTF8(), AT_FDCWD, aside.getFullPathName().toRawUTF8(), RENAME_EXCHANGE); });

    const juce::ScopeGuard stopSwapping { [&]
                                          {
                                              stop = true;
                                              swapper.join();
                                          } };

    const auto installed = patches.getChildFile ("Dusk/x.xml");

    for (int i = 0; i < 300; ++i)
    {
        client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());

        // A round that read the invalid file may install nothing at all, which is acceptable. Only
        // what does get placed has to be a valid preset.
        if (installed.exists())
        {
            ASSERT_TRUE (kestro::zintra::PresetFiles::loadPresetFile (installed).isValid()) << "after " << i << " installs";
        }
    }
}

TEST_F (PackFixture, aCollectionHalfStagedWhenTheServiceWasKilledIsSweptAtItsNextStart)
{
    // Enough presets that copying them takes a while, which leaves time to see the staged folder
    // and kill the service before the install is complete.
    for (int i = 0; i < 400; ++i)
        preset (pack.getChildFile ("p" + juce::String (i) + ".xml"), "Dusk");

    auto installing = std::async (std::launch::async, [this]
                                  { return client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()); });

    // Killed once the first presets are in the staged folder.
    const auto hasStagedFiles = [] (const juce::File& folder)
    { return folder.getNumberOfChildFiles (juce::File::findFiles) > 0; };

    juce::Array<juce::File> staged;

    // Polls for up to a minute until exactly one staged folder exists and holds a file. Stopping
    // at the bare folder would not do, as the sweep at the next start must be shown to remove a
    // folder with presets in it.
    for (const auto giveUp = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < giveUp;)
    {
        staged = patches.findChildFiles (juce::File::findDirectories, false, ".kestro-*");

        if (staged.size() == 1 && hasStagedFiles (staged[0]))
            break;

        juce::Thread::sleep (1);
    }

    console.kill();
    // Only the end of the call matters. Its result is not looked at, as the service was killed
    // under it.
    installing.wait();
    ASSERT_EQ (staged.size(), 1);
    // Looks at the disk again after the kill. If the install had finished between the last poll
    // and the kill, the staged folder would no longer be there, and the checks below would prove
    // nothing about the sweep.
    ASSERT_TRUE (hasStagedFiles (staged[0])) << "the install ended before the service was killed";

    ASSERT_TRUE (console.start().wasOk());
    EXPECT_FALSE (staged[0].exists());
    // The collection appears under its own name only once it is complete, so a killed install
    // leaves no partial Dusk behind.
    EXPECT_FALSE (patches.getChildFile ("Dusk").exists());
}

TEST_F (PackFixture, foldersTheServiceDidNotStageSurviveItsSweeps)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";

    // What a member who may write Patches can leave there under a staged folder's name:
    // another member's private folder, renamed, or a folder of root's the service never staged.
    struct Case
    {
        const char* name;
        uid_t owner;
    };

    // The first name has the full form of a staged folder, with 16 hexadecimal digits, but another
    // owner. The second lacks the digits and the third is in capitals. The last has both the right
    // form and root as its owner, so neither name nor owner may be enough for the sweep to take a
    // folder.
    const Case cases[] {
        { ".kestro-0123456789abcdef.new", 65534 },
        { ".kestro-x.new", 65534 },
        { ".KESTRO-0123456789ABCDEF.NEW", 65534 },
        { ".kestro-fedcba9876543210.new", 0 },
    };

    // Writes the file first and closes the folder last. The chain stops at the first step that
    // fails, so a true result means that owner and mode are all in place.
    const auto plant = [this] (const Case& c)
    {
        const auto folder = patches.getChildFile (c.name);
        const auto file = folder.getChildFile ("private.txt");
        return folder.createDirectory().wasOk() && file.replaceWithText ("mine") && ::chown (file.getFullPathName().toRawUTF8(), c.owner, c.owner) == 0
               && ::chown (folder.getFullPathName().toRawUTF8(), c.owner, c.owner) == 0 && ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
    };

    for (const auto& c : cases)
        ASSERT_TRUE (plant (c)) << c.name;

    // A full install followed by a stop and a new start, so the planted folders go through
    // whatever clearing up the service does on each of these occasions.
    preset (pack.getChildFile ("one.xml"), "Dusk");
    const auto result = client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_TRUE (console.stopWithEnter());
    ASSERT_TRUE (console.start().wasOk());

    for (const auto& c : cases)
        EXPECT_EQ (patches.getChildFile (c.name).getChildFile ("private.txt").loadFileAsString(), "mine") << c.name;
}

TEST_F (PackFixture, replacingACollectionWithFoldersDeeperThanAnyWalkLeavesNothingBehind)
{
    // A member may put folders deeper than any walk goes into a collection.
    auto deep = patches.getChildFile ("Dusk");
    // Levels 0 to 39 are named "d", level 40 is "e" and levels 41 to 99 are "d" again, which puts
    // bottom.xml below a hundred nested folders.
    for (int level = 0; level < 100; ++level)
        deep = deep.getChildFile (level == 40 ? "e" : "d");
    ASSERT_TRUE (deep.getChildFile ("bottom.xml").create());
    preset (pack.getChildFile ("one.xml"), "Dusk");

    // The first install replaces the collection with the deep chain in it, the second the one that
    // the first has just made. Neither may leave a staged or replaced folder, nor log a removal
    // that did not work.
    for (int install = 0; install < 2; ++install)
    {
        const auto result = client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    EXPECT_TRUE (patches.getChildFile ("Dusk/one.xml").existsAsFile());
    EXPECT_FALSE (patches.getChildFile ("Dusk/d").exists());
    EXPECT_TRUE (patches.findChildFiles (juce::File::findFilesAndDirectories, false, ".kestro-*").isEmpty());
    EXPECT_FALSE (CorvaneConsole::logText().contains ("Could not remove"));
}

TEST_F (PackFixture, presetsSavedInWindows1252AreInstalledWithTheirNamesAsWritten)
{
    namespace Ids = kestro::zintra::PresetLibraryIds;

    // The strings are given in UTF-8 and become one byte per character in the file: the two bytes
    // C3 A9 are U+00E9, written as the single byte E9. One literal is split in two because the "c"
    // after \x89 would otherwise be read as a further hexadecimal digit.
    struct Case
    {
        const char* name;
        const char* author;
        const char* collection;
        bool declared; // with an XML declaration
    };

    // UTF-8 here; written out one byte per character, as Windows saves them.
    const Case cases[] = {
        { "H\xc3\xa9l\xc3\xa8ne \xc3\xa0", "Kestro", "Dusk", true },
        { "S\xc3\xb8ren", "S\xc3\xb8ren \xc3\x86r\xc3\xb8", "Dusk", true },
        { "Caf\xc3\xa9", "\xc2\xa9 A", "\xc3\x89"
                                       "clat",
          true },
        { "M\xc3\xbcller \xc2\xa9", "M\xc3\xbcller", "Dusk", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::PresetFields fields;
        fields.name = juce::String::fromUTF8 (c.name);
        fields.author = juce::String::fromUTF8 (c.author);
        fields.collection = juce::String::fromUTF8 (c.collection);

        auto format = juce::XmlElement::TextFormat();
        // Only the last case drops the header, so the reader cannot depend on a declaration being
        // there. Where it is kept it says UTF-8, which these bytes are not.
        format = c.declared ? format : format.withoutHeader();
        const auto text = kestro::test::makePreset (fields).createXml()->toString (format);

        juce::MemoryBlock bytes;
        for (auto character : text)
        {
            // Guards the narrowing below: a character of 256 or more would lose its upper bits and
            // silently become a different letter.
            ASSERT_LT ((int) character, 256);
            const auto byte = (char) character;
            bytes.append (&byte, 1);
        }

        // Clears the previous case's file, so that each round installs just one preset under the
        // same file name.
        pack.deleteRecursively();
        pack.createDirectory();
        ASSERT_TRUE (pack.getChildFile ("one.xml").replaceWithData (bytes.getData(), bytes.getSize()));

        const auto result = client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // The folder is looked up by the intended collection name, so a collection decoded wrongly
        // fails here as well, not only a wrong name or author.
        const auto installed = kestro::zintra::PresetFiles::loadPresetFile (patches.getChildFile (fields.collection).getChildFile ("one.xml"));
        const auto metadata = installed.getChildWithName (Ids::metadata);
        EXPECT_EQ (metadata[Ids::name].toString(), fields.name);
        EXPECT_EQ (metadata[Ids::author].toString(), fields.author);
    }
}

TEST_F (PackFixture, aRequestOfManyFilesOfNewNamesIsRefusedWithinItsBudget)
{
    // Trees in the compressed form, written byte by byte so that no name enters this
    // process's identifier pool: a root whose children's types are names falling across
    // the files, each new name the dearest to insert. Each file is within its own limits;
    // a few are over one request's.
    ASSERT_TRUE (pack.createDirectory());
    // Each file brings 4,990 new names. The division rounds down, so two more files always pass
    // the limit: were it 10,000, the result would be 2 + 2 = 4 files with 19,960 names.
    const auto files = (int) backend::installer::PresetReadBudget::maxNames / 4990 + 2;

    for (int file = 0; file < files; ++file)
    {
        juce::MemoryOutputStream tree;
        // A tree is stored as its type name, its number of properties and its number of children,
        // followed by the children in the same form. The root has no properties and 4,990
        // children, and each child has neither properties nor children.
        tree.writeString ("patch");
        tree.writeCompressedInt (0);
        tree.writeCompressedInt (4990);

        for (int i = 4990; --i >= 0;)
        {
            // Zero padding makes the order of the text the same as that of the numbers. With four
            // files, the first runs from n00024989 down to n00020000 and the next begins at
            // n00019989. Steps of 5,000 with 4,990 names in each keep the files from sharing a
            // name.
            tree.writeString ("n" + juce::String ((files - file) * 5000 + i).paddedLeft ('0', 8));
            tree.writeCompressedInt (0);
            tree.writeCompressedInt (0);
        }

        juce::MemoryOutputStream compressed;
        {
            // Lives in a block of its own because the stream is completed when the compressor is
            // destroyed; the bytes must not be taken before that.
            juce::GZIPCompressorOutputStream zlib (compressed, 9, 0);
            zlib.write (tree.getData(), tree.getDataSize());
        }
        ASSERT_TRUE (pack.getChildFile ("p" + juce::String (file).paddedLeft ('0', 3) + ".kestro").replaceWithData (compressed.getData(), compressed.getDataSize()));
    }

    EXPECT_EQ (client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()).getErrorMessage(), "The preset files are too large to read in one request.");
}

namespace
{
/** A pack of count presets of one collection, each about numBytes as its file holds it. */
void writeSizedPack (const juce::File& folder, const juce::String& collection, int count, size_t numBytes, bool compressed, int maxParameters = 150)
{
    kestro::test::PresetFields fields;
    fields.collection = collection;
    const auto preset = kestro::test::makePresetOfSize (fields, numBytes, compressed, maxParameters);
    // A fatal check in this helper leaves only the helper, and the calling test goes on. A pack
    // that was not written in full then shows up in the caller's own check of the result or the
    // file count.
    ASSERT_TRUE (folder.createDirectory());

    // Made once: thousands of large presets alike but for their file names.
    juce::MemoryBlock bytes;

    if (compressed)
        bytes = kestro::CompressedValueTree::toCompressedData (preset);
    else
        bytes.append (preset.toXmlString().toRawUTF8(), preset.toXmlString().getNumBytesAsUTF8());

    for (int i = 0; i < count; ++i)
        ASSERT_TRUE (folder.getChildFile ("p" + juce::String (i).paddedLeft ('0', 4) + (compressed ? ".kestro" : ".xml")).replaceWithData (bytes.getData(), bytes.getSize()));
}
} // namespace

TEST_F (PackFixture, packsOfTheSizesUsersShipInstallWhole)
{
    struct Case
    {
        const char* name;
        int files;
        size_t bytes;
        bool compressed;
    };

    // Covers many files, many small files, large files and one large compressed file. The last
    // stays 64 KiB below the size bound for a file, so that it is close to the limit but still has
    // to be accepted.
    const Case cases[] {
        { "300 presets of 10 KB", 300, 10 * 1000, false },
        { "1,100 small presets", 1100, 200, true },
        { "three presets of 3 MiB", 3, 3 * 1024 * 1024, false },
        { "a compressed preset near the file bound", 1, kestro::CompressedValueTree::maxFileBytes - 64 * 1024, true },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own number in both the collection and the source folder. The file
        // count at the end therefore covers this case alone, although all of them install into the
        // same preset folder.
        const auto collection = "Sized" + juce::String (n);
        const auto folder = sandbox.root().getChildFile ("temp/sized" + juce::String (n++));
        writeSizedPack (folder, collection, c.files, c.bytes, c.compressed);

        const auto result = client->installPresetPack (folder.getFullPathName(), patches.getFullPathName());
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (patches.getChildFile (collection).findChildFiles (juce::File::findFiles, false, "*.xml;*.kestro").size(), c.files);
    }
}

TEST_F (PackFixture, aPackOfThreeThousandPresetsOf10KbInstallsWhole)
{
    // Presets of a small synthesiser with its wavetable: the size, not the parsing, is the point.
    writeSizedPack (pack, "Large", 3000, 10 * 1000, true, 40);

    const auto result = client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (patches.getChildFile ("Large").findChildFiles (juce::File::findFiles, false, "*.kestro").size(), 3000);
}

TEST_F (PackFixture, linesAboutFilesPastTheFirstHundredAreOnlyCounted)
{
    constexpr int extra = 25;
    // Each empty file gives one "is invalid" line, so the request has exactly 25 lines more than
    // it may log.
    constexpr int files = backend::installer::RequestLog::maxLines + extra;

    for (int i = 0; i < files; ++i)
        ASSERT_TRUE (pack.getChildFile ("empty" + juce::String (i).paddedLeft ('0', 4) + ".xml").create());

    const auto before = CorvaneConsole::logFile().getSize();
    // The answer to the client counts every invalid file. The limit holds for the log lines only
    // and must not change the numbers reported.
    EXPECT_EQ (client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()).getErrorMessage(),
               "No presets were installed. Failures: 0, invalid files: " + juce::String (files));

    const auto added = CorvaneConsole::logText().substring ((int) before);
    int invalidLines = 0;

    // Only the text added by this request is examined. It must hold the permitted number of lines
    // exactly, and then the one line that gives the remaining 25 as a count.
    for (const auto& line : juce::StringArray::fromLines (added))
        invalidLines += line.endsWith (" is invalid.") ? 1 : 0;

    EXPECT_EQ (invalidLines, backend::installer::RequestLog::maxLines);
    EXPECT_TRUE (added.contains ("(and " + juce::String (extra) + " more lines of this request, not logged)")) << added;
}

namespace
{
using backend::installer::PresetReadBudget;

/** A pack of files that each cost something to read, and how many of them one request can
    afford: the request naming two more is refused, however few bytes they hold. */
struct ChargedFiles
{
    const char* name;
    int depth; // folders between the pack and its files
    std::function<juce::MemoryBlock()> content;
    // Works out the charge from the content alone. The cost of opening is added in the test, as it
    // is computed from the file's path.
    juce::int64 (*costOfReading) (const juce::MemoryBlock& content); // past opening the file
    // When set, the files are read by an uninstall without a library and not by an install, so
    // that both ways of reading a folder are held to the same budget.
    bool contentScan = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo (const ChargedFiles& c, std::ostream* out) { *out << c.name; }

/** A zlib stream inflating one byte past the cap: small on disk, dear to read. */
juce::MemoryBlock streamOverTheCap()
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zlib (out, 9, 0);
        const juce::HeapBlock<char> zeros (1024 * 1024, true);

        // 32 blocks of 1 MiB are 33,554,432 bytes, and the single byte after the loop makes
        // 33,554,433. Zeros compress so well that the file itself stays small.
        for (int i = 0; i < 32; ++i)
            zlib.write (zeros, 1024 * 1024);

        zlib.writeByte (0);
    }
    return out.getMemoryBlock();
}

/** XML that parses in full, an entity at a time, into a tree that is no preset. */
juce::MemoryBlock entityText()
{
    juce::MemoryOutputStream text;
    text << "<patch>";
    // 200,000 entities of five characters are 1,000,000 bytes, and with the two tags the text
    // comes to 1,000,015.
    for (int i = 0; i < 200000; ++i)
        text << "&amp;";
    text << "</patch>";
    return text.getMemoryBlock();
}

// Reading has to inflate one byte beyond the cap to learn that the stream is too long, hence the +
// 1. The content is not used: the few compressed bytes are left out of the sum, which can only
// make the number of files worked out from it larger.
juce::int64 overTheCapCost (const juce::MemoryBlock&)
{
    return PresetReadBudget::costPerByteInflated * (juce::int64) (kestro::CompressedValueTree::maxInflatedBytes + 1);
}

// Comes to 0 for an empty file, so that opening is the only thing left to be charged for.
juce::int64 costOfItsBytes (const juce::MemoryBlock& content)
{
    return (PresetReadBudget::costPerByteRead + PresetReadBudget::costPerXmlByte) * (juce::int64) content.getSize();
}

// The names become part of the test names, so they may hold letters and digits only. The last two
// cases differ just in depth, which shows that the folders above a file count towards its cost.
const ChargedFiles chargedFiles[] {
    { "StreamsThatInflatePastTheirCap", 0, streamOverTheCap, overTheCapCost },
    { "TheSameFoundByTheUninstallsContentScan", 0, streamOverTheCap, overTheCapCost, true },
    { "XmlThatIsNoPreset", 0, entityText, costOfItsBytes },
    { "EmptyFiles", 0, []
      { return juce::MemoryBlock(); },
      costOfItsBytes },
    { "EmptyFiles30FoldersDeep", 30, []
      { return juce::MemoryBlock(); },
      costOfItsBytes },
};

struct ChargedPackFixture : public PackFixture,
                            public ::testing::WithParamInterface<ChargedFiles>
{
};
} // namespace

TEST_P (ChargedPackFixture, everyFileIsChargedWhatReadingItCostsWhetherItIsAPresetOrNot)
{
    const auto& c = GetParam();
    const auto top = sandbox.root().getChildFile ("temp/budget");
    auto folder = top;

    for (int i = 0; i < c.depth; ++i)
        folder = folder.getChildFile ("d");

    ASSERT_TRUE (folder.createDirectory());
    const auto content = c.content();
    // The sample path has the depth and name length of the real files, because the cost of opening
    // is taken from the path. Rounding down gives how many files fit, and two more go past the
    // budget: with a budget of 1,000 and 300 a file, 3 fit and 5 are written, costing 1,500.
    const auto files = (int) (PresetReadBudget::maxCost / (PresetReadBudget::costOfOpening (folder.getChildFile ("p00000.kestro")) + c.costOfReading (content))) + 2;

    for (int i = 0; i < files; ++i)
    {
        const auto file = folder.getChildFile ("p" + juce::String (i).paddedLeft ('0', 5) + ".kestro");
        // An empty file has to be created explicitly, because replaceWithData deletes the file
        // when given no bytes.
        ASSERT_TRUE (content.isEmpty() ? file.create().wasOk() : file.replaceWithData (content.getData(), content.getSize()));
    }

    // Both requests are given the top folder, so the service itself has to go down to the files.
    // No library exists in this test, which is what sends the uninstall to the folder's content.
    const auto result = c.contentScan ? client->uninstallPresetPack (library.getFullPathName(), "Dusk", top.getFullPathName())
                                      : client->installPresetPack (top.getFullPathName(), patches.getFullPathName());
    EXPECT_EQ (result.getErrorMessage(), PresetReadBudget::exhaustedText);
}

INSTANTIATE_TEST_SUITE_P (Packs, ChargedPackFixture, ::testing::ValuesIn (chargedFiles), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST_F (PackFixture, aFolderOfMoreNamesThanOneRequestMayListIsRefusedUnread)
{
    ASSERT_TRUE (pack.createDirectory());

    // The bound is inclusive, so this makes one entry more than may be listed. None of them has a
    // preset's extension: it is the listing that is limited, not only the presets found in it.
    for (int i = 0; i <= PresetReadBudget::maxEntriesListed; ++i)
    {
        auto* file = std::fopen (pack.getChildFile ("n" + juce::String (i) + ".txt").getFullPathName().toRawUTF8(), "w");
        ASSERT_NE (file, nullptr);
        std::fclose (file);
    }

    // With one valid preset among them, the pack would install if the listing were not refused, so
    // the missing collection folder below shows that nothing was read or placed.
    preset (pack.getChildFile ("one.xml"), "Dusk");
    EXPECT_EQ (client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()).getErrorMessage(), PresetReadBudget::exhaustedText);
    EXPECT_FALSE (patches.getChildFile ("Dusk").exists());
}

TEST_F (PackFixture, theAccessGrantedAfterAChangeReachesOnlyWhatTheRequestMade)
{
    // Entries already in the preset folder, of the service's own but made by nobody in this
    // request (a member may plant any number of them), keep their modes.
    const auto content = sandbox.root().getChildFile ("commonAppData/Kestro/Zenith/Content/Night.zlq2");
    const auto older = patches.getChildFile ("Older");
    const auto olderFile = older.getChildFile ("notes.txt");

    struct Case
    {
        const char* name;
        std::function<juce::Result()> change;
    };

    // Each change prepares its own input and then sends one request that ends in granting access
    // on the preset folder. The collection uninstall has no library to go by and so works from the
    // folder's content.
    const Case cases[] {
        { "install", [&]
          {
              preset (pack.getChildFile ("one.xml"), "Dusk");
              return client->installPresetPack (pack.getFullPathName(), patches.getFullPathName());
          } },
        { "collection uninstall", [&]
          {
              preset (patches.getChildFile ("Dusk/one.xml"), "Dusk");
              return client->uninstallPresetPack (library.getFullPathName(), "Dusk", patches.getFullPathName());
          } },
        { "expansion uninstall", [&]
          {
              content.getParentDirectory().createDirectory();
              content.replaceWithText ("content");
              return client->uninstallExpansionPack (content.getFullPathName(), patches.getFullPathName());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set up anew in every round, so that a mode changed by one case cannot make the next one
        // fail or hide its effect.
        ASSERT_TRUE (older.createDirectory());
        ASSERT_TRUE (olderFile.replaceWithText ("older"));
        ASSERT_EQ (::chmod (older.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_EQ (::chmod (olderFile.getFullPathName().toRawUTF8(), 0600), 0);

        const auto result = c.change();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (patches.getChildFile (".scan").existsAsFile());
        // The preset folder itself is opened to the group while the older folder and file in it
        // stay as they were, so the grant must not run down through everything it contains.
        EXPECT_EQ (modeOf (patches) & 070, 070);
        EXPECT_EQ (modeOf (older), 0700);
        EXPECT_EQ (modeOf (olderFile), 0600);
    }
}

namespace
{
/** Another member's private folder in a shared preset folder: where it lies may change, what it
    is (its owner, modes and file) must not. */
struct PrivateFolder
{
    juce::File folder;
    // Identifies the folder by what it is and not by its name, since the tests rename it. It is
    // recorded only once the whole folder has been planted.
    juce::uint64 inode = 0;

    juce::Result plant (const juce::File& at)
    {
        folder = at;
        const auto file = at.getChildFile ("private.txt");

        if (! at.createDirectory() || ! file.replaceWithText ("mine") || ::chmod (file.getFullPathName().toRawUTF8(), 0600) != 0
            || ::chown (file.getFullPathName().toRawUTF8(), 65534, 65534) != 0 || ::chmod (at.getFullPathName().toRawUTF8(), 0700) != 0
            || ::chown (at.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
            return juce::Result::fail ("cannot plant " + at.getFullPathName());

        inode = kestro::platform::SafeFs::nodeOf (at).inode;
        return juce::Result::ok();
    }

    /** Where it is now among the entries of its preset folder; none when it has gone. */
    juce::File find() const
    {
        // Looks only at the direct children of the folder's parent and does not follow links. A
        // folder moved deeper or elsewhere therefore counts as gone.
        for (const auto& entry : folder.getParentDirectory().findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
            if (kestro::platform::SafeFs::nodeOf (entry).inode == inode)
                return entry;

        return {};
    }

    void expectUnchanged() const
    {
        const auto now = find();
        ASSERT_NE (now, juce::File()) << "the private folder is gone";

        const auto node = kestro::platform::SafeFs::nodeOf (now);
        const auto file = kestro::platform::SafeFs::nodeOf (now.getChildFile ("private.txt"));
        EXPECT_EQ (node.mode, 0700);
        EXPECT_EQ (node.uid, 65534);
        EXPECT_EQ (file.mode, 0600);
        EXPECT_EQ (file.uid, 65534);
        EXPECT_EQ (now.getChildFile ("private.txt").loadFileAsString(), "mine");
        // The file planted must still be the only entry, which shows that nothing was put into the
        // folder either.
        EXPECT_EQ (now.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    /** Puts it back under its own name, or a new one there when it has gone. */
    juce::Result restore()
    {
        const auto now = find();

        // There are three outcomes: already in place, moved back from another name, or planted
        // anew when it was not found. Only the last gives it a new inode, which plant records for
        // later searches.
        if (now == folder || (now != juce::File() && now.moveFileTo (folder)))
            return juce::Result::ok();

        return now == juce::File() ? plant (folder) : juce::Result::fail ("cannot move it back");
    }
};
} // namespace

TEST_F (PackFixture, anotherMembersPrivateFolderIsLeftAloneWhateverAMemberTries)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";

    // The preset folder lets every member make, rename and remove entries: the requests of one
    // must never open, take or remove what another keeps there.
    for (int i = 0; i < 200; ++i)
        preset (pack.getChildFile ("p" + juce::String (i).paddedLeft ('0', 3) + ".xml"), "Dusk");

    ASSERT_TRUE (patches.createDirectory());
    PrivateFolder theirs;
    ASSERT_TRUE (theirs.plant (patches.getChildFile ("Private")).wasOk());
    const auto collection = patches.getChildFile ("Dusk");
    const auto install = [&]
    { return client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()); };

    struct Case
    {
        const char* name;
        std::function<void()> attempt;
    };

    // The cases run in this order on one preset folder. The first leaves a Dusk collection that
    // the third has to delete before the private folder can take its name. After each attempt the
    // private folder is checked and then put back for the next.
    const Case cases[] {
        { "an install beside it", [&]
          {
              const auto result = install();
              EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
          } },
        { "the delete command on it", [&]
          {
              EXPECT_EQ (client->deleteResource (theirs.folder.getFullPathName()).getErrorMessage(), "Access denied: path not allowed: " + theirs.folder.getFullPathName());
          } },
        { "renamed to the pack's collection", [&]
          {
              ASSERT_TRUE (collection.deleteRecursively());
              ASSERT_TRUE (theirs.folder.moveFileTo (collection));
              // The name matches the pack's collection but the folder belongs to somebody else, so
              // the whole install is refused before anything is replaced.
              EXPECT_EQ (install().getErrorMessage(), "Access denied: path not allowed: " + collection.getFullPathName());
          } },
        { "put in place of the staged folder during an install", [&]
          {
              // Moved aside once the staged folder shows, and this folder put under its name.
              const auto aside = patches.getChildFile ("aside");
              // Tells whether the exchange was made at all. Without it, an install that finished
              // too soon would look like one that had withstood the attempt.
              std::atomic<bool> moved { false };
              std::thread member ([&]
                                  {
                                      for (const auto giveUp = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < giveUp;)
                                      {
                                          const auto staged = patches.findChildFiles (juce::File::findDirectories, false, ".kestro-*.new");

                                          // Taking the staged folder away and putting the private
                                          // one under its name are two renames, so the install may
                                          // also find nothing there in between. Either way it has
                                          // to fail.
                                          if (staged.size() == 1 && staged[0].moveFileTo (aside))
                                          {
                                              moved = theirs.folder.moveFileTo (staged[0]);
                                              return;
                                          }

                                          std::this_thread::yield();
                                      } });

              const auto result = install();
              member.join();
              ASSERT_TRUE (moved.load()) << "the install ended before the staged folder could be moved";
              EXPECT_FALSE (result.wasOk());
              // The private folder must not have been moved into place as the collection, which
              // its owner would give away here.
              EXPECT_NE (kestro::platform::SafeFs::nodeOf (collection).uid, 65534);
              // The service has to empty the folder it staged even after that folder was renamed,
              // so it cannot rely on the old name to find it.
              EXPECT_EQ (aside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "validated presets left lying about";
              aside.deleteRecursively();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.attempt();
        theirs.expectUnchanged();
        ASSERT_TRUE (theirs.restore().wasOk());
    }

    // The member's re-install of the collection the service made goes on as before.
    for (int i = 0; i < 2; ++i)
    {
        const auto result = install();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (collection.getChildFile ("p000.xml").existsAsFile());
    }

    theirs.expectUnchanged();
}

TEST_F (PackFixture, aReinstallKeepsWhatAnotherMemberKeepsInTheCollection)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";

    // A collection is open to every member after the grant: another member's folder in it,
    // and their own save over one of the pack's presets, outlive a re-install of the pack.
    for (int i = 0; i < 20; ++i)
        preset (pack.getChildFile ("p" + juce::String (i).paddedLeft ('0', 3) + ".xml"), "Dusk");

    const auto install = [&]
    { return client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()); };

    ASSERT_TRUE (install().wasOk());
    const auto collection = patches.getChildFile ("Dusk");
    PrivateFolder theirs;
    ASSERT_TRUE (theirs.plant (collection.getChildFile ("Private")).wasOk());
    const auto theirSave = collection.getChildFile ("p000.xml");
    // The old file is deleted first, so the member's save is a new file that merely has the same
    // name as one of the pack's presets.
    ASSERT_TRUE (theirSave.deleteFile() && theirSave.replaceWithText ("their own"));
    ASSERT_EQ (::chown (theirSave.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    // The second round starts from a collection that already holds the file set aside by the
    // first, and must neither lose it nor overwrite it.
    for (int i = 0; i < 2; ++i)
    {
        const auto result = install();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    theirs.expectUnchanged();
    // Both files wanted the name p000.xml. The pack's preset gets it, and the member's file is
    // kept beside it with a number added, its content and owner unchanged.
    const auto kept = collection.getChildFile ("p000 (2).xml");
    EXPECT_EQ (kept.loadFileAsString(), "their own");
    EXPECT_EQ (kestro::platform::SafeFs::nodeOf (kept).uid, 65534);
    EXPECT_NE (kestro::platform::SafeFs::nodeOf (theirSave).uid, 65534) << "the pack's own preset is back under its name";
    EXPECT_TRUE (patches.findChildFiles (juce::File::findDirectories, false, ".kestro-*").isEmpty()) << "a replaced collection was left";
}

TEST_F (PackFixture, aCollectionThatTakesLongToRemoveHoldsUpNoOtherInstall)
{
    // A collection a member filled with a deep chain of folders; removing it after it is
    // replaced takes a while, and another product's install goes on meanwhile.
    const auto collection = patches.getChildFile ("Dusk");
    ASSERT_TRUE (collection.createDirectory());
    {
        // Each level is made and opened relative to the one above. As a single path, 3,000 levels
        // of "/d" would add 6,000 characters, more than the 4,096 Linux accepts. A failed open
        // ends the loop and is caught by the check after it.
        auto level = kestro::platform::SafeFs::Fd (::open (collection.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        for (int depth = 0; depth < 3000 && level.isValid(); ++depth)
        {
            ASSERT_EQ (::mkdirat (level.get(), "d", 0755), 0);
            level = kestro::platform::SafeFs::Fd (::openat (level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }

        ASSERT_TRUE (level.isValid());
    }

    preset (pack.getChildFile ("one.xml"), "Dusk");
    const auto otherPack = sandbox.root().getChildFile ("temp/other");
    preset (otherPack.getChildFile ("two.xml"), "Dawn");
    const auto otherPatches = sandbox.root().getChildFile ("commonAppData/Kestro/Other/Patches");

    auto replacing = std::async (std::launch::async, [this]
                                 { return client->installPresetPack (pack.getFullPathName(), patches.getFullPathName()); });

    // The new preset becomes visible once the new collection has taken the name. From then on the
    // old one, with its deep chain, is only waiting to be removed, and this is the time the second
    // install has to fall into.
    for (const auto giveUp = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < giveUp && ! collection.getChildFile ("one.xml").exists();)
        juce::Thread::sleep (1);

    ASSERT_TRUE (collection.getChildFile ("one.xml").existsAsFile());
    // A client of its own, as the fixture's is still held by the first call.
    WindowsPrivilegedInstallerService otherUser (CorvaneConsole::socketFile());
    const auto other = otherUser.installPresetPack (otherPack.getFullPathName(), otherPatches.getFullPathName());
    EXPECT_TRUE (other.wasOk()) << other.getErrorMessage();
    // One remaining folder means that the replaced collection was still being removed when the
    // second install returned. Had that install been made to wait, the folder would be gone by
    // now.
    EXPECT_EQ (patches.findChildFiles (juce::File::findDirectories, false, ".kestro-*").size(), 1) << "the other install waited for the removal";

    // The first call returns only after the removal, so directly afterwards no replaced collection
    // may be left.
    const auto replaced = replacing.get();
    EXPECT_TRUE (replaced.wasOk()) << replaced.getErrorMessage();
    EXPECT_TRUE (patches.findChildFiles (juce::File::findDirectories, false, ".kestro-*").isEmpty());
    EXPECT_TRUE (otherPatches.getChildFile ("Dawn/two.xml").existsAsFile());
}
