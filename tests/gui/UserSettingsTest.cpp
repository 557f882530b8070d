/*
 * Checks how UserSettings loads, repairs, changes and saves the user's choices. Each test works in
 * its own sandbox, where the settings file starts out missing. Creating a UserSettings reads the
 * file and destroying it writes changes back, so the inner blocks stand for one run of the program
 * and an object made after them for the next. Other tests put a prepared or damaged file in place
 * first and look at what the constructor makes of it. Some values are saved the moment they
 * change, while others wait for saveIfChanged() or the destructor.
 */
#include "gui/settings/UserSettings.h"
#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "shared/CompressedValueTree.h"
#include "support/Sandbox.h"

#include <cerrno>
#include <gtest/gtest.h>

using kestro::gui::UserSettings;
namespace Ids = kestro::gui::SettingsIds;

namespace
{
// The sandbox must be declared before defaultDownloads, since members are initialised in order of
// declaration and the default folder is taken from it.
class UserSettingsTest : public ::testing::Test
{
protected:
    juce::File settingsFile() const { return UserSettings::getSettingsFile(); }

    // Writes a well-formed settings file, so a test can start from stored content without going
    // through UserSettings. The folder has to be made first because on a first start it does not
    // exist. A failed assertion ends only this helper, not the test that called it.
    void writeSettingsTree (const juce::ValueTree& tree) const
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        const auto bytes = kestro::CompressedValueTree::toCompressedData (tree);
        ASSERT_TRUE (settingsFile().replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // Keeps the order of the properties, so comparing with defaultOrder checks the order as well
    // as the set of names.
    static juce::StringArray propertyNames (const juce::ValueTree& tree)
    {
        juce::StringArray names;

        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.add (tree.getPropertyName (i).toString());

        return names;
    }

    kestro::test::Sandbox sandbox;
    const juce::String defaultDownloads = sandbox.kind ("home").getChildFile ("Downloads").getFullPathName();
    // "install-vst" is left out on purpose: that choice is never part of the defaults or of the
    // file.
    const juce::StringArray defaultOrder { "window-width", "window-height", "catalog-view-type", "install-vst3", "install-au", "install-aax", "install-standalone", "download-directory" };
};
} // namespace

TEST_F (UserSettingsTest, FirstStartHasTheDefaultsAndWritesThemInOrder)
{
    EXPECT_EQ (settingsFile(), sandbox.kind ("userAppData").getChildFile ("Kestro/Kestro Installer/Data/props.kestro"));
    // Shows that asking for the path creates nothing on disk. The block below must then make the
    // folders itself.
    EXPECT_FALSE (settingsFile().getParentDirectory().exists());

    {
        UserSettings settings;
        EXPECT_EQ (settings.getWindowWidth(), 1265);
        EXPECT_EQ (settings.getWindowHeight(), 1100);
        EXPECT_EQ (settings.getCatalogViewType(), 0);
        EXPECT_FALSE (settings.getInstallVst());
        EXPECT_TRUE (settings.getInstallVst3());
        EXPECT_TRUE (settings.getInstallAu());
        EXPECT_TRUE (settings.getInstallAax());
        EXPECT_TRUE (settings.getInstallStandalone());
        // The getter answers false because the property is absent, not because false is stored.
        EXPECT_FALSE (settings.getTree().hasProperty (Ids::installVst));
        EXPECT_EQ (settings.getTree()[Ids::downloadDirectory].toString(), defaultDownloads);
        EXPECT_EQ (propertyNames (settings.getTree()), defaultOrder);
    }

    // Written on destruction, folders included, readable by nobody else.
    const auto stored = kestro::loadGzippedValueTree (settingsFile());
    ASSERT_TRUE (stored.hasType (Ids::user));
    EXPECT_EQ (propertyNames (stored), defaultOrder);
    EXPECT_EQ (kestro::platform::FileInfo::of (settingsFile()).mode, 0600);
    EXPECT_EQ (kestro::platform::FileInfo::of (settingsFile().getParentDirectory()).mode, 0700);

    // The stream is a zlib stream (RFC 1950), not a gzip file.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (settingsFile().loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 2u);
    // A gzip file would begin with 0x1f instead.
    EXPECT_EQ ((juce::uint8) bytes[0], 0x78);
}

TEST_F (UserSettingsTest, ChoicesSurviveARestartExceptVst)
{
    const auto elsewhere = sandbox.root().getChildFile ("elsewhere").getFullPathName();

    {
        UserSettings settings;
        settings.setWindowWidth (800);
        settings.setWindowHeight (600);
        settings.getTree().setProperty (Ids::catalogViewType, 1, nullptr);
        // The Value writes through to the tree, so this is the same kind of change as
        // setProperty() and is saved in the same way.
        settings.getPropertyAsValue (Ids::installAax) = false;
        settings.getPropertyAsValue (Ids::installVst) = true;
        settings.getTree().setProperty (Ids::downloadDirectory, elsewhere, nullptr);
        EXPECT_TRUE (settings.getInstallVst());
    }

    // The block above has ended, so its destructor has written the file and this object reads it
    // back like a new start.
    UserSettings settings;
    EXPECT_EQ (settings.getWindowWidth(), 800);
    EXPECT_EQ (settings.getWindowHeight(), 600);
    EXPECT_EQ (settings.getCatalogViewType(), 1);
    EXPECT_FALSE (settings.getInstallAax());
    EXPECT_TRUE (settings.getInstallVst3());
    EXPECT_FALSE (settings.getInstallVst()) << "a VST choice lasts only one run";

    const auto formats = settings.getInstallFormats();
    EXPECT_FALSE (formats.vst);
    EXPECT_TRUE (formats.vst3);
    EXPECT_TRUE (formats.au);
    EXPECT_FALSE (formats.aax);
    EXPECT_TRUE (formats.standalone);
    // Asking for the formats must not slip the property into the tree, or it would be saved with
    // the rest.
    EXPECT_FALSE (settings.getTree().hasProperty (Ids::installVst));
    EXPECT_EQ (settings.getDownloadDirectory().getFullPathName(), elsewhere);
}

TEST_F (UserSettingsTest, ChangesReachTheFileWithoutAnOrderlyClose)
{
    struct Case
    {
        const char* what;
        juce::Identifier key;
        juce::var value;
        bool savedAtOnce; // otherwise when the dialog that made it closes
    };

    const Case cases[] = {
        { "view type", Ids::catalogViewType, 1, true },
        { "download folder", Ids::downloadDirectory, sandbox.root().getChildFile ("elsewhere").getFullPathName(), true },
        { "a quick-install format", Ids::installAax, false, false },
        { "the window's width", Ids::windowWidth, 900, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The previous round left a file behind. Without it each round starts from the defaults,
        // and the next check can tell whether anything was written.
        settingsFile().deleteFile();
        UserSettings settings;
        settings.saveIfChanged();
        EXPECT_FALSE (settingsFile().existsAsFile()) << "nothing changed, nothing written";

        settings.getTree().setProperty (c.key, c.value, nullptr);
        // For the keys that wait, there is still no file at this point. In the format case the
        // value is false, so this also relies on a missing value not comparing equal to false.
        EXPECT_EQ (kestro::loadGzippedValueTree (settingsFile())[c.key] == c.value, c.savedAtOnce);

        // Needed for the keys that wait; for those saved at once it must leave the stored value as
        // it is. The object is still alive, so the destructor has no part in the result.
        settings.saveIfChanged();
        EXPECT_EQ (kestro::loadGzippedValueTree (settingsFile())[c.key], c.value);
    }
}

// Where a damaged file holds a width it is 640, never the default 1265, so a value taken over by
// mistake would show.
TEST_F (UserSettingsTest, FilesThatAreNotOurSettingsLeaveTheDefaults)
{
    struct Case
    {
        const char* what;
        std::function<void()> write;
    };

    const auto writeBytes = [this] (const void* data, size_t size)
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithData (data, size);
    };

    const Case cases[] = {
        { "empty file", [&]
          { writeBytes ("", 0); } },
        { "not a zlib stream", [&]
          { writeBytes ("this is not compressed", 22); } },
        { "uncompressed tree",
          [&]
          {
              juce::ValueTree tree (Ids::user);
              tree.setProperty (Ids::windowWidth, 640, nullptr);
              juce::MemoryOutputStream out;
              tree.writeToStream (out);
              writeBytes (out.getData(), out.getDataSize());
          } },
        { "another tree type",
          [&]
          {
              // The content is properly compressed and readable; only the type name differs from
              // Ids::user, and that alone must be enough to refuse it.
              juce::ValueTree tree ("settings");
              tree.setProperty (Ids::windowWidth, 640, nullptr);
              writeSettingsTree (tree);
          } },
        { "truncated stream",
          [&]
          {
              juce::ValueTree tree (Ids::user);
              tree.setProperty (Ids::windowWidth, 640, nullptr);
              // Half of the stream may still unpack to the start of a tree, and such a part must
              // not be used either.
              auto bytes = kestro::CompressedValueTree::toCompressedData (tree);
              writeBytes (bytes.getData(), bytes.getSize() / 2);
          } },
        { "a count far beyond the data",
          [&]
          {
              // type "user", then a property count of 0x7fffffff with nothing behind it
              juce::MemoryOutputStream raw;
              // Follows the layout ValueTree reads: the type name, then the number of properties.
              // A loader that believed the count would try to read about two thousand million
              // entries.
              raw.writeString ("user");
              raw.writeCompressedInt (0x7fffffff);
              juce::MemoryOutputStream compressed;
              {
                  // The inner block ends the compressor before its output is used, because its
                  // destructor writes the last of the stream.
                  juce::GZIPCompressorOutputStream zipper (compressed);
                  zipper.write (raw.getData(), raw.getDataSize());
              }
              writeBytes (compressed.getData(), compressed.getDataSize());
          } },
        { "a folder in place of the file", [&]
          { settingsFile().createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes a folder as well as a file, so each case decides alone what stands at the path.
        settingsFile().deleteRecursively();
        c.write();

        UserSettings settings;
        EXPECT_EQ (settings.getWindowWidth(), 1265);
        EXPECT_EQ (propertyNames (settings.getTree()), defaultOrder);
    }
}

TEST_F (UserSettingsTest, UnknownKeysAndStoredVstAreDroppedKnownValuesKeptAsStored)
{
    juce::ValueTree stored (Ids::user);
    stored.setProperty ("future-key", 42, nullptr);
    stored.setProperty (Ids::installVst, true, nullptr);
    stored.setProperty (Ids::windowWidth, "wide", nullptr); // a text where a number belongs
    stored.setProperty (Ids::installAu, false, nullptr);
    stored.appendChild (juce::ValueTree ("child"), nullptr);
    writeSettingsTree (stored);

    UserSettings settings;
    EXPECT_FALSE (settings.getTree().hasProperty ("future-key"));
    EXPECT_FALSE (settings.getTree().hasProperty (Ids::installVst));
    EXPECT_FALSE (settings.getInstallVst());
    EXPECT_FALSE (settings.getInstallAu());
    EXPECT_EQ (settings.getTree()[Ids::windowWidth].toString(), "wide");
    // The text is kept in the tree, but read as a number "wide" gives 0, not the default width.
    EXPECT_EQ (settings.getWindowWidth(), 0);
    EXPECT_EQ (settings.getTree().getNumChildren(), 0);
    // The file held only some keys and began with an unknown one. Loading fills in the missing
    // ones and brings all of them into the default order.
    EXPECT_EQ (propertyNames (settings.getTree()), defaultOrder);
}

TEST_F (UserSettingsTest, ResetBringsBackTheInstallDefaultsAndNotifiesListeners)
{
    struct Counter : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& key) override { changed.add (key.toString()); }
        juce::StringArray changed;
    };

    UserSettings settings;
    // ValueTree reports only real changes, so the values have to differ from the defaults before
    // the reset or there would be nothing to hear.
    settings.setWindowWidth (900);
    settings.getTree().setProperty (Ids::installAax, false, nullptr);
    settings.getTree().setProperty (Ids::installVst, true, nullptr);
    settings.getTree().setProperty (Ids::downloadDirectory, sandbox.root().getChildFile ("other").getFullPathName(), nullptr);

    Counter counter;
    // Added after the changes above, so the counter hears only the reset. JUCE keeps listeners in
    // the ValueTree object and not in the shared data, so this needs getTree() to return the same
    // object each time. The counter is destroyed before the settings and must be removed first.
    settings.getTree().addListener (&counter);
    settings.resetInstallDefaults();
    settings.getTree().removeListener (&counter);

    EXPECT_TRUE (settings.getInstallAax());
    EXPECT_FALSE (settings.getInstallVst());
    EXPECT_EQ (settings.getTree()[Ids::downloadDirectory].toString(), defaultDownloads);
    // The window size is not an install setting; only resetToDefaults() below brings it back.
    EXPECT_EQ (settings.getWindowWidth(), 900);
    EXPECT_TRUE (counter.changed.contains ("install-vst"));
    EXPECT_TRUE (counter.changed.contains ("install-aax"));
    EXPECT_TRUE (counter.changed.contains ("download-directory"));

    settings.resetToDefaults();
    EXPECT_EQ (settings.getWindowWidth(), 1265);
}

TEST_F (UserSettingsTest, DownloadFolderIsCreatedWhenMissing)
{
    UserSettings settings;
    const auto folder = settings.getDownloadDirectory();
    EXPECT_EQ (folder.getFullPathName(), defaultDownloads);
    EXPECT_TRUE (folder.isDirectory());

    // Two levels are missing, so the parent has to be made as well. After the folder is deleted
    // again, asking once more must bring it back: the check is made on every call and not only
    // when the path changes.
    const auto chosen = sandbox.root().getChildFile ("chosen/deeper");
    settings.getTree().setProperty (Ids::downloadDirectory, chosen.getFullPathName(), nullptr);
    EXPECT_TRUE (settings.getDownloadDirectory().isDirectory());
    ASSERT_TRUE (chosen.deleteRecursively());
    EXPECT_TRUE (settings.getDownloadDirectory().isDirectory());

    // A relative path set while running gives an empty File and not the default folder. A relative
    // path found in the file is treated differently: loading puts the default back.
    settings.getTree().setProperty (Ids::downloadDirectory, "relative/path", nullptr);
    EXPECT_EQ (settings.getDownloadDirectory(), juce::File());
}

TEST_F (UserSettingsTest, FailedSaveKeepsThePreviousFile)
{
    {
        UserSettings settings;
        settings.setWindowWidth (700);
    }

    juce::MemoryBlock before;
    ASSERT_TRUE (settingsFile().loadFileAsData (before));

    // The hook is asked at each step of the save and returns an errno value to fail with, or 0 to
    // go on. Here the write itself fails as if the disk were full.
    kestro::platform::setAtomicFileFaultHookForTests ([] (kestro::platform::AtomicStep step)
                                                      { return step == kestro::platform::AtomicStep::write ? ENOSPC : 0; });
    {
        UserSettings settings;
        settings.setWindowWidth (500);
    }
    // The save happens in the destructor at the end of the block, so the hook may go only now. It
    // is not tied to one object and would otherwise break later saves.
    kestro::platform::setAtomicFileFaultHookForTests (nullptr);

    juce::MemoryBlock after;
    ASSERT_TRUE (settingsFile().loadFileAsData (after));
    EXPECT_EQ (before, after);
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a temporary file was left";
    // Reads the untouched file once more: 700 from the first block, not the 500 that could not be
    // saved.
    EXPECT_EQ (UserSettings().getWindowWidth(), 700);
}

// Here the bad path, such as a relative one or one with a tilde, is already in the file when the
// settings are created. The constructor must replace it in the tree itself, so that the getter and
// anyone reading the property agree on the folder.
TEST_F (UserSettingsTest, DamagedStoredFolderKeepsTheDefault)
{
    for (const auto* damaged : { "relative/path", "~/Downloads", "" })
    {
        SCOPED_TRACE (damaged);
        juce::ValueTree stored (Ids::user);
        stored.setProperty (Ids::downloadDirectory, damaged, nullptr);
        writeSettingsTree (stored);

        UserSettings settings;
        EXPECT_EQ (settings.getTree()[Ids::downloadDirectory].toString(), defaultDownloads);
        EXPECT_EQ (settings.getDownloadDirectory().getFullPathName(), defaultDownloads);
    }
}
