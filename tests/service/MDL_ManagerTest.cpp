/*
 * Runs the preset library manager against real files in a sandbox: scanning folders, saving and
 * reloading the library, selecting, removing, importing and exporting patches, and reading the
 * folder list. Fixture helpers write preset files to disk, the manager turns them into a value
 * tree of entries, and the tests compare that tree, the saved library file and the recorded
 * listener events. The tests share one manager with two default folders, factory first and user
 * second, and that order decides which copy counts as a duplicate and where imports go. Patches
 * added to the folders reach the library through a rebuild or an explicit add, so most tests write
 * files first and call the manager afterwards.
 */
#include "service/MDL_Manager.h"

#include "service/PresetFiles.h"
#include "shared/CompressedValueTree.h"
#include "support/PresetFixtures.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::zintra::MDL_Manager;
using kestro::zintra::PresetFiles;
using namespace kestro::test;

namespace
{
/** Only its exit flag is used: the operations run on the test's own thread. */
struct IdleThread : juce::Thread
{
    // The thread is never started. Signalling it sets the flag a task reads, which lets a test act
    // out a cancelled run without timing.
    IdleThread() : juce::Thread ("mdl test") {}
    void run() override {}
};

// Turns each callback into one short string, so a test can compare the kind, number and order of
// notifications in a single check.
struct RecordingListener : MDL_Manager::Listener
{
    juce::StringArray events;

    void patchSelected (juce::ValueTree& entry) override
    {
        // Just the file name is kept, as the full path differs with each sandbox. The trailing
        // value tells the two halves of a selection change apart: 1 for the patch that gains it, 0
        // for the one that loses it.
        events.add ("selected " + juce::File (entry["path"].toString()).getFileName() + " " + entry["selected"].toString());
    }
    void patchAdded (juce::ValueTree& entry) override
    {
        events.add ("added " + juce::File (entry["path"].toString()).getFileName());
    }
    void patchesRemoved (juce::ValueTree& entry) override
    {
        // A removal can hand over an invalid tree, whose path would read as an empty name. The
        // placeholder keeps that case visible in the event list.
        events.add ("removed " + (entry.isValid() ? juce::File (entry["path"].toString()).getFileName() : juce::String ("<none>")));
    }
    void patchPropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        events.add ("changed " + property.toString());
    }
};

// Builds the expected lists. The call's parentheses also keep the commas between braces from being
// read as separate arguments by the test macros.
juce::StringArray strings (std::initializer_list<juce::String> items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (item);
    return result;
}

// Sets the two fields the tests vary; the rest keep the defaults of PresetFields, which the
// rebuild test accepts as a complete patch for the instrument Zenith.
PresetFields preset (const juce::String& name, const juce::String& collection = "Factory")
{
    PresetFields fields;
    fields.name = name;
    fields.collection = collection;
    return fields;
}

// Members are initialised in the order they are declared, and this order matters: the paths need
// the sandbox, and the manager's initialiser reads libraryFile. Destruction runs backwards, so the
// listener dies before the manager. A test that registers the listener therefore removes it at its
// end.
class MDLManagerTest : public ::testing::Test
{
protected:
    Sandbox sandbox;
    juce::File factory = sandbox.root().getChildFile ("commonAppData/Kestro/Zenith/Patches");
    juce::File user = sandbox.root().getChildFile ("documents/Kestro/Zenith/User Patches");
    juce::File libraryFile = sandbox.root().getChildFile ("userAppData/Kestro/Zenith/Data/Zintra_md_lib.kestro");
    juce::UndoManager undo;
    std::unique_ptr<MDL_Manager> manager = makeManager (1);
    RecordingListener listener;

    // Format 1 reads and writes compressed .kestro patches, format 0 reads and writes .xml ones.
    // Every manager made here uses the same library file, so a second one can reload what the
    // first has saved.
    std::unique_ptr<MDL_Manager> makeManager (int format, juce::UndoManager* undoManager = nullptr)
    {
        MDL_Manager::Options options;
        options.patchFileFormat = format;
        options.instrument = "Zenith";
        options.undoManager = undoManager;
        options.libraryFile = libraryFile.getFullPathName();
        return std::make_unique<MDL_Manager> (options);
    }

    // The relative path may name a subfolder. The file is returned because entries are looked up
    // by full path, and that path is independent of the name stored inside the preset.
    juce::File addFactoryPreset (const juce::String& relativePath, const PresetFields& fields)
    {
        const auto file = factory.getChildFile (relativePath);
        writeCompressedPreset (makePreset (fields), file);
        return file;
    }

    // Names come in library order, so comparing them checks the sorting as well as the content.
    juce::StringArray entryNames() const
    {
        juce::StringArray names;
        for (const auto& entry : manager->getLibrary())
            names.add (entry["name"].toString());
        return names;
    }

    static juce::StringArray fileNames (const std::vector<juce::String>& paths)
    {
        juce::StringArray names;
        for (const auto& p : paths)
            names.add (juce::File (p).getFileName());
        return names;
    }

    // Gives an invalid tree when no entry has this path. A valid result shares its node with the
    // library, so setting a property on it edits the library itself and reaches the listeners.
    juce::ValueTree entryFor (const juce::File& file) const
    {
        return manager->getLibrary().getChildWithProperty ("path", file.getFullPathName());
    }
};
} // namespace

// The order is part of the contract: a rebuild lets the earlier folder win over a duplicate, and
// an import writes to the second one.
TEST_F (MDLManagerTest, DefaultFoldersAreTheFactoryAndUserPatchFolders)
{
    EXPECT_EQ (manager->getFolders(), strings ({ factory.getFullPathName(), user.getFullPathName() }));
    EXPECT_EQ (manager->getDefaultFolders(), manager->getFolders());
}

// One scan meets each kind of file at once. Two patches are listed; the others end up in the
// invalid, filtered or duplicate list, or are passed over without a report.
TEST_F (MDLManagerTest, RebuildScansEveryFolderAndSortsOutWhatItSkips)
{
    auto listed = preset ("Pad 1");
    // Splitting at the commas gives Warm, Dark and three blank pieces. The pieces are trimmed and
    // the blank ones dropped before numbering, so the entry gets types0 and types1 and no types2.
    listed.types = "  Warm , Dark ,, ,";
    listed.timbres = "Soft";
    addFactoryPreset ("Pad 1.kestro", listed);
    addFactoryPreset ("sub/Pad 2.kestro", preset ("Pad 2"));
    addFactoryPreset ("Filtered.kestro", preset ("Filtered"));
    // A name that starts with a full stop is passed over silently: the file shows up neither in
    // the library nor in one of the three lists.
    addFactoryPreset (".hidden.kestro", preset ("Hidden"));
    auto other = preset ("Other");
    // A well-formed patch of another instrument is not an error, so it is left out without being
    // listed as invalid.
    other.instrument = "Nova";
    addFactoryPreset ("Other.kestro", other);

    auto broken = makePreset (preset ("Broken"));
    // The property is taken away altogether, not set to an empty text. That is enough to make an
    // otherwise complete patch invalid.
    broken.getChildWithName ("metadata").removeProperty ("timbres", nullptr);
    writeCompressedPreset (broken, factory.getChildFile ("Broken.kestro"));

    juce::ValueTree bank ("bank");
    // The metadata is complete but sits under a root of another type. Such a file counts as
    // something other than a patch, so it is skipped and not reported as invalid.
    bank.appendChild (makePreset (preset ("In a bank")).getChildWithName ("metadata").createCopy(), nullptr);
    writeCompressedPreset (bank, factory.getChildFile ("Bank.kestro"));
    factory.getChildFile ("notes.txt").replaceWithText ("not a preset");

    // The same preset in the user folder comes second: a duplicate.
    writeCompressedPreset (makePreset (preset ("Pad 1")), user.getChildFile ("Pad 1 copy.kestro"));

    // One marker at the top of the factory folder and one in a subfolder, to show that the
    // clean-up goes as deep as the scan does.
    factory.getChildFile (".scan").create();
    factory.getChildFile ("sub/.scan").create();

    IdleThread thread;
    MDL_Manager::ProgressTask task (thread);
    // The predicate returns true for a path to leave out. Such a file goes to the filtered list,
    // though its content is valid.
    manager->rebuildLibrary (&task, [] (const juce::String& path)
                             { return path.endsWith ("Filtered.kestro"); });

    EXPECT_EQ (entryNames(), strings ({ "Pad 1", "Pad 2" }));
    EXPECT_EQ (fileNames (manager->getInvalidFiles()), strings ({ "Broken.kestro" }));
    EXPECT_EQ (fileNames (manager->getFilteredFiles()), strings ({ "Filtered.kestro" }));
    // The copy has another file name but the same preset name and collection, so it is the content
    // that marks it as a duplicate. The factory file was met first and stays in the library.
    EXPECT_EQ (fileNames (manager->getDuplicateFiles()), strings ({ "Pad 1 copy.kestro" }));
    EXPECT_DOUBLE_EQ (task.getProgress(), 1.0);

    const auto entry = entryFor (factory.getChildFile ("Pad 1.kestro"));
    ASSERT_TRUE (entry.hasType ("Patch"));
    EXPECT_EQ (entry["types0"].toString(), "Warm");
    EXPECT_EQ (entry["types1"].toString(), "Dark");
    EXPECT_FALSE (entry.hasProperty ("types2"));
    // The numbered properties replace the comma-separated text; the entry does not keep both.
    EXPECT_FALSE (entry.hasProperty ("types"));
    EXPECT_EQ (entry["timbres0"].toString(), "Soft");
    EXPECT_EQ (entry["instrument-version"].toString(), "1.0.0");
    EXPECT_EQ (entry["collection"].toString(), "Factory");

    EXPECT_FALSE (factory.getChildFile (".scan").exists());
    EXPECT_FALSE (factory.getChildFile ("sub/.scan").exists());

    // A rebuild writes the library file by itself, with no call to saveLibrary. The comparison
    // covers types, properties and the order of the children.
    const auto saved = PresetFiles::readValueTreeFile (libraryFile);
    EXPECT_TRUE (saved.isEquivalentTo (manager->getLibrary()));
}

// The two files lie side by side in the same folder. Each format picks its own extension and
// passes over the other, so switching the format changes the whole library.
TEST_F (MDLManagerTest, RebuildReadsXmlPatchesInTheXmlFormat)
{
    writeXmlPreset (makePreset (preset ("As XML")), factory.getChildFile ("As XML.xml"));
    writeCompressedPreset (makePreset (preset ("Compressed")), factory.getChildFile ("Compressed.kestro"));

    manager = makeManager (0);
    // Both arguments are optional: a null task means no progress and no cancelling, and an empty
    // function filters nothing.
    manager->rebuildLibrary (nullptr, {});
    EXPECT_EQ (entryNames(), strings ({ "As XML" }));

    manager = makeManager (1);
    manager->rebuildLibrary (nullptr, {});
    EXPECT_EQ (entryNames(), strings ({ "Compressed" }));
}

// With the exit flag up before the start no patch is read, yet the closing steps still run: the
// markers go and the result is saved.
TEST_F (MDLManagerTest, RebuildCutShortStillClearsMarkersAndSaves)
{
    addFactoryPreset ("Pad.kestro", preset ("Pad"));
    user.getChildFile ("Pack/.scan").create();
    juce::ValueTree stale ("MD_LIB");
    // An old entry already in the file. Without it the last check would also pass if the rebuild
    // never wrote anything.
    stale.appendChild (juce::ValueTree ("Patch"), nullptr);
    PresetFiles::writeValueTreeFile (stale, libraryFile);

    IdleThread thread;
    // The flag has to be set before the rebuild, which runs on this very thread and offers no
    // later moment to interrupt it.
    thread.signalThreadShouldExit();
    MDL_Manager::ProgressTask task (thread);
    manager->rebuildLibrary (&task, {});

    EXPECT_EQ (manager->getLibrary().getNumChildren(), 0);
    EXPECT_FALSE (user.getChildFile ("Pack/.scan").exists());
    EXPECT_EQ (PresetFiles::readValueTreeFile (libraryFile).getNumChildren(), 0);
}

TEST_F (MDLManagerTest, SaveAndReloadKeepEntriesButNotTheSelection)
{
    const auto first = addFactoryPreset ("A.kestro", preset ("A"));
    const auto second = addFactoryPreset ("B.kestro", preset ("B"));
    manager->rebuildLibrary (nullptr, {});
    // The selection is stored as a property on the live entry. Saving has to leave it out, or a
    // reloaded library would start with a patch already selected.
    manager->selectPatch (second.getFullPathName(), false);
    manager->saveLibrary();

    const auto saved = PresetFiles::readValueTreeFile (libraryFile);
    ASSERT_EQ (saved.getNumChildren(), 2);
    // Entries are in the order A, B, so index 1 is the patch selected above.
    EXPECT_FALSE (saved.getChild (1).hasProperty ("selected"));

    auto reloaded = makeManager (1);
    // A fresh manager on the same file, so what it holds can come from the disk alone and not from
    // the first manager's memory.
    reloaded->reloadLibrary();
    EXPECT_TRUE (reloaded->getLibrary().isEquivalentTo (saved));

    // An entry whose file has gone is dropped, and the library file follows at once.
    first.deleteFile();
    reloaded->reloadLibrary();
    ASSERT_EQ (reloaded->getLibrary().getNumChildren(), 1);
    EXPECT_EQ (reloaded->getLibrary().getChild (0)["name"].toString(), "B");
    EXPECT_EQ (PresetFiles::readValueTreeFile (libraryFile).getNumChildren(), 1);
}

TEST_F (MDLManagerTest, DamagedOrHostileLibraryFilesLeaveTheLibraryEmpty)
{
    juce::ValueTree stored ("MD_LIB");
    stored.appendChild (juce::ValueTree ("Patch").setProperty ("path", "/x.kestro", nullptr), nullptr);
    const auto good = kestro::CompressedValueTree::toCompressedData (stored);

    // The compressor lives in its own block because its destructor writes the end of the
    // compressed data. Reading the memory stream while the compressor still exists could give an
    // unfinished file, and the case would then test truncation instead of the count.
    juce::MemoryOutputStream hostile;
    {
        // 28 bytes whose property count claims two billion entries.
        juce::GZIPCompressorOutputStream zipper (hostile);
        // The data ends straight after the count. A reader that reserved room for that many
        // properties before looking for them would ask for a huge amount of memory.
        const unsigned char bytes[] = { 'M', 'D', '_', 'L', 'I', 'B', 0, 0x04, 0xff, 0xff, 0xff, 0x7f };
        zipper.write (bytes, sizeof (bytes));
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
    };

    // Each case fails at a different stage: a readable stream with an impossible count, a valid
    // library with its last five bytes cut off, plain text that was never compressed, and a file
    // too short to hold anything.
    const Case cases[] = {
        { "hostile counts", hostile.getMemoryBlock() },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() - 5) },
        { "text", juce::MemoryBlock ("<MD_LIB/>", 9) },
        { "one byte", juce::MemoryBlock ("x", 1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        addFactoryPreset ("Pad.kestro", preset ("Pad"));
        manager->rebuildLibrary (nullptr, {});
        // Each round begins with one entry in memory. A reload that merely ignored the bad file
        // would keep that entry and fail the check below.
        ASSERT_EQ (manager->getLibrary().getNumChildren(), 1);

        ASSERT_TRUE (libraryFile.replaceWithData (c.content.getData(), c.content.getSize()));
        manager->reloadLibrary();
        EXPECT_EQ (manager->getLibrary().getNumChildren(), 0);
    }
}

// Follows the events of adding, selecting and editing in turn. The order of the strings is checked
// too, as a listener has to see the old selection go before the new one arrives.
TEST_F (MDLManagerTest, AddSelectAndChangeTellTheListeners)
{
    manager = makeManager (1, &undo);
    manager->addListener (&listener);
    const auto a = addFactoryPreset ("A.kestro", preset ("A"));
    const auto b = addFactoryPreset ("B.kestro", preset ("B"));

    manager->addPatch (a.getFullPathName());
    manager->addPatch (b.getFullPathName());
    // Adding a patch also selects it. The first add has nothing to deselect and gives two events;
    // the second gives three, with A losing the selection before B gains it.
    EXPECT_EQ (listener.events, strings ({ "added A.kestro", "selected A.kestro 1", "added B.kestro", "selected A.kestro 0", "selected B.kestro 1" }));

    // Without notify the selection moves silently.
    listener.events.clear();
    manager->selectPatch (a.getFullPathName(), false);
    EXPECT_TRUE (listener.events.isEmpty()) << listener.events.joinIntoString (", ");
    EXPECT_TRUE ((bool) entryFor (a)["selected"]);
    EXPECT_FALSE ((bool) entryFor (b)["selected"]);

    // A path that is not in the library leaves the present selection alone, even with notification
    // asked for. The event check further down confirms that nothing was sent either.
    manager->selectPatch ("/no/such/patch.kestro", true);
    EXPECT_TRUE ((bool) entryFor (a)["selected"]);

    // The edits go straight to the shared node with no undo manager, so they reach the listener
    // but leave no undo step. Of the three, just the category change is passed on; setting
    // favourite and removing notes stay silent.
    auto entry = entryFor (a);
    entry.setProperty ("category", "Lead", nullptr);
    entry.setProperty ("favourite", 1, nullptr);
    entry.removeProperty ("notes", nullptr);
    EXPECT_EQ (listener.events, strings ({ "changed category" }));

    // Adding a path with no file behind it creates no entry, so the count stays at two.
    manager->addPatch (factory.getChildFile ("missing.kestro").getFullPathName());
    EXPECT_EQ (manager->getLibrary().getNumChildren(), 2);

    // Adds and selections went through the undo manager.
    while (undo.canUndo())
        undo.undo();
    // The history reaches back to the first add, so undoing every step brings the library back to
    // empty.
    EXPECT_EQ (manager->getLibrary().getNumChildren(), 0);

    // The manager outlives the listener in the fixture, so it must not keep a pointer to it.
    manager->removeListener (&listener);
}

// Removal depends on the file as well as on the request. An entry whose file cannot be moved
// because it is gone stays in the library, while the other entries named in the same call go.
TEST_F (MDLManagerTest, RemoveKeepsEntriesWhoseFilesAreGone)
{
    // The bin inside the sandbox's home folder, created up front; the removed A.kestro is looked
    // for here below.
    sandbox.root().getChildFile ("home/.local/share/Trash/files").createDirectory();
    const auto a = addFactoryPreset ("A.kestro", preset ("A"));
    const auto b = addFactoryPreset ("B.kestro", preset ("B"));
    const auto c = addFactoryPreset ("C.kestro", preset ("C"));
    manager->rebuildLibrary (nullptr, {});
    manager->addListener (&listener);
    b.deleteFile();

    // B stands last in the request but would fail in any place. The final argument chooses the
    // bin: true moves the files there, false drops the entries and leaves the files on disk.
    manager->removePatches ({ a.getFullPathName(), c.getFullPathName(), b.getFullPathName() }, true, true);

    EXPECT_EQ (entryNames(), strings ({ "B" }));
    EXPECT_FALSE (a.exists());
    EXPECT_TRUE (sandbox.root().getChildFile ("home/.local/share/Trash/files/A.kestro").existsAsFile());
    // Three paths give one event. It carries an entry that is still in the library, here B, and
    // not one of those that left.
    EXPECT_EQ (listener.events, strings ({ "removed B.kestro" }));

    // Without the bin the file stays where it is; the entry goes.
    EXPECT_FALSE (c.exists());
    addFactoryPreset ("C.kestro", preset ("C"));
    manager->rebuildLibrary (nullptr, {});
    listener.events.clear();
    manager->removePatches ({ c.getFullPathName() }, true, false);
    EXPECT_TRUE (c.existsAsFile());
    EXPECT_FALSE (entryFor (c).isValid());
    // By now the files of A and B are gone, so the second rebuild listed C alone. Removing it
    // empties the library, and with no entry left to hand over the listener gets an invalid tree.
    EXPECT_EQ (listener.events, strings ({ "removed <none>" }));

    manager->removeListener (&listener);
}

// Each case is refused for a single reason, and the expected code tells which one. In all of them
// the task's thread is told to stop, the counters stay at zero and nothing is written.
TEST_F (MDLManagerTest, ImportRefusals)
{
    const auto collectionFile = sandbox.root().getChildFile ("exchange/Dark Pads.kcol");
    // The folder must exist, or the cases about the collection itself would lack a target as well
    // and would no longer isolate one cause.
    user.createDirectory();

    // The name is given both to the collection and to its one patch, so the only differences
    // between two cases are those passed in.
    const auto collection = [] (const juce::String& instrument, const juce::String& name)
    {
        juce::ValueTree tree ("KESTRO_COLLECTION");
        tree.setProperty ("name", name, nullptr).setProperty ("instrument", instrument, nullptr);
        tree.appendChild (makePreset (preset ("New", name)), nullptr);
        return tree;
    };

    // Puts a patch of the collection "Owned Pads" into the library, which is what makes a later
    // import of a collection by that name count as present.
    addFactoryPreset ("Old.kestro", preset ("Old", "Owned Pads"));
    manager->rebuildLibrary (nullptr, {});

    struct Case
    {
        const char* name;
        juce::ValueTree content;
        juce::StringArray folders;
        int expected;
    };

    const juce::StringArray bothFolders { factory.getFullPathName(), user.getFullPathName() };
    juce::ValueTree notACollection ("MD_LIB");

    // The last three cases show that the target is the second folder and that it must be an
    // existing directory. The final one names the collection file itself, which certainly exists
    // but is no folder.
    const Case cases[] = {
        { "not a collection", notACollection, bothFolders, MDL_Manager::importNotACollection },
        { "unreadable file", {}, bothFolders, MDL_Manager::importNotACollection },
        { "another instrument", collection ("Nova", "Dark Pads"), bothFolders, MDL_Manager::importOtherInstrument },
        { "collection already in the library", collection ("Zenith", "Owned Pads"), bothFolders, MDL_Manager::importCollectionPresent },
        { "only one folder", collection ("Zenith", "Dark Pads"), { factory.getFullPathName() }, MDL_Manager::importNoTargetFolder },
        { "user folder missing", collection ("Zenith", "Dark Pads"), { factory.getFullPathName(), user.getChildFile ("gone").getFullPathName() }, MDL_Manager::importNoTargetFolder },
        { "user folder is a file", collection ("Zenith", "Dark Pads"), { factory.getFullPathName(), collectionFile.getFullPathName() }, MDL_Manager::importNoTargetFolder },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.content.isValid())
            PresetFiles::writeValueTreeFile (c.content, collectionFile);
        else
            collectionFile.replaceWithText ("garbage");

        manager->setFolders (c.folders);
        IdleThread thread;
        MDL_Manager::ProgressTask task (thread);
        int imported = 0, invalid = 0, existing = 0;

        EXPECT_EQ (manager->importCollection (&task, collectionFile.getFullPathName(), imported, invalid, existing), c.expected);
        EXPECT_TRUE (thread.threadShouldExit());
        // All three counters start at zero and count upwards, so a sum of zero means that none of
        // them moved.
        EXPECT_EQ (imported + invalid + existing, 0);
        // Directories are searched for too, so a refused import may not leave an empty subfolder
        // behind.
        EXPECT_EQ (user.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    }
}

// Five patches go in and each one is counted exactly once: Night.v2 and Dawn are imported, Known
// exists already, and the one without timbres and the one named ../Escape are invalid. That gives
// 2, 2 and 1.
TEST_F (MDLManagerTest, ImportWritesTheNewValidPatchesIntoTheUserFolder)
{
    user.createDirectory();
    addFactoryPreset ("Known.kestro", preset ("Known", "Dark Pads"));
    manager->rebuildLibrary (nullptr, {});

    auto noTimbres = makePreset (preset ("No timbres", "Dark Pads"));
    noTimbres.getChildWithName ("metadata").removeProperty ("timbres", nullptr);

    juce::ValueTree collection ("KESTRO_COLLECTION");
    // The collection's name differs from the "Dark Pads" its patches carry. The library already
    // holds a patch of that collection, so using the same name would have the whole import refused
    // as present.
    collection.setProperty ("name", "Dark Pads 2", nullptr).setProperty ("instrument", "Zenith", nullptr);
    collection.appendChild (makePreset (preset ("Night.v2", "Dark Pads")), nullptr);
    collection.appendChild (makePreset (preset ("Known", "Dark Pads")), nullptr);
    collection.appendChild (noTimbres, nullptr);
    // Used as a file name this would leave the user folder. The patch is counted as invalid, and
    // the check on the sibling file shows that nothing landed one level up.
    collection.appendChild (makePreset (preset ("../Escape", "Dark Pads")), nullptr);
    collection.appendChild (makePreset (preset ("Dawn", "Dark Pads")), nullptr);

    const auto file = sandbox.root().getChildFile ("Dark Pads 2.kcol");
    PresetFiles::writeValueTreeFile (collection, file);

    IdleThread thread;
    MDL_Manager::ProgressTask task (thread);
    int imported = 0, invalid = 0, existing = 0;
    EXPECT_EQ (manager->importCollection (&task, file.getFullPathName(), imported, invalid, existing), MDL_Manager::importDone);
    EXPECT_EQ (imported, 2);
    EXPECT_EQ (invalid, 2);
    EXPECT_EQ (existing, 1);
    EXPECT_DOUBLE_EQ (task.getProgress(), 1.0);
    // A finished import leaves the thread's exit flag alone, unlike a refused one.
    EXPECT_FALSE (thread.threadShouldExit());

    // "Night.v2": the part after the last full stop is replaced by the extension.
    const auto night = user.getChildFile ("Night.kestro");
    // Only the file name is shortened; the stored patch still equals the one in the collection,
    // with its name "Night.v2" intact.
    EXPECT_TRUE (PresetFiles::readValueTreeFile (night).isEquivalentTo (collection.getChild (0)));
    EXPECT_TRUE (user.getChildFile ("Dawn.kestro").existsAsFile());
    EXPECT_EQ (user.findChildFiles (juce::File::findFiles, true).size(), 2);
    EXPECT_FALSE (user.getSiblingFile ("Escape.kestro").exists());

    // The library itself waits for a rebuild.
    EXPECT_EQ (entryNames(), strings ({ "Known" }));

    // In the XML format the patch is written as XML text with CR LF line ends.
    manager = makeManager (0);
    manager->setFolders ({ factory.getFullPathName(), user.getFullPathName() });
    imported = invalid = existing = 0;
    EXPECT_EQ (manager->importCollection (nullptr, file.getFullPathName(), imported, invalid, existing), MDL_Manager::importDone);
    const auto text = user.getChildFile ("Dawn.xml").loadFileAsString();
    // Compares the start of the text with its line end, as parsing the file would accept either
    // kind of line end and hide a change.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (PresetFiles::loadPresetFile (user.getChildFile ("Dawn.xml")).isValid());
}

// The name is what lies between the last slash and the last full stop after it.
// "/exchange/Dark.Pads.kcol" loses just ".kcol", the full stop in "/ex.change" does not count, and
// a path without a slash is returned whole, extension included.
TEST_F (MDLManagerTest, ExportNamesTheCollectionByTheFileBaseName)
{
    struct Case
    {
        const char* path;
        const char* name;
    };

    const Case cases[] = {
        { "/exchange/Dark Pads.kcol", "Dark Pads" },
        { "/exchange/Dark.Pads.kcol", "Dark.Pads" },
        { "/exchange/Dark Pads", "Dark Pads" },
        { "/ex.change/Dark Pads", "Dark Pads" },
        { "Dark Pads.kcol", "Dark Pads.kcol" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (MDL_Manager::collectionNameForExportPath (c.path), c.name);
    }
}

// A round trip through a collection file. The library is never rebuilt before the export, so the
// patches are read from the selected paths and not from library entries.
TEST_F (MDLManagerTest, ExportedCollectionImportsElsewhere)
{
    const auto a = addFactoryPreset ("A.kestro", preset ("A", "Dark Pads"));
    const auto b = addFactoryPreset ("B.kestro", preset ("B", "Dark Pads"));
    // The path in the middle has no file. It is skipped without stopping the export, so B becomes
    // the second child of the written tree.
    manager->setExportSelection ({ a.getFullPathName(), factory.getChildFile ("missing.kestro").getFullPathName(), b.getFullPathName() });

    const auto file = sandbox.root().getChildFile ("exchange/Dark Pads.kcol");
    manager->exportCollection (file.getFullPathName());

    const auto written = PresetFiles::readValueTreeFile (file);
    ASSERT_TRUE (written.hasType ("KESTRO_COLLECTION"));
    EXPECT_EQ (written["name"].toString(), "Dark Pads");
    EXPECT_EQ (written["instrument"].toString(), "Zenith");
    ASSERT_EQ (written.getNumChildren(), 2);
    EXPECT_TRUE (written.getChild (1).isEquivalentTo (makePreset (preset ("B", "Dark Pads"))));

    // Another machine's empty library takes both patches into its user folder.
    factory.deleteRecursively();
    // The import refuses to run without an existing user folder. With the factory folder deleted,
    // the two patches found at the end can come from the import alone.
    user.createDirectory();
    auto elsewhere = makeManager (1);
    int imported = 0, invalid = 0, existing = 0;
    EXPECT_EQ (elsewhere->importCollection (nullptr, file.getFullPathName(), imported, invalid, existing), MDL_Manager::importDone);
    EXPECT_EQ (imported, 2);

    elsewhere->rebuildLibrary (nullptr, {});
    EXPECT_EQ (elsewhere->getLibrary().getNumChildren(), 2);
}

// The folders are read from a list nested two levels below the root of the properties file. If the
// list or the whole file is absent, the defaults take over.
TEST_F (MDLManagerTest, FolderListComesFromThePropertiesFile)
{
    const auto propertiesFile = sandbox.root().getChildFile ("userAppData/Kestro/Zenith/Data/props.kestro");

    const auto propertiesWith = [] (std::initializer_list<const char*> dirs)
    {
        juce::ValueTree list ("GlobalDirectoryList");
        int i = 0;
        // The paths become numbered properties: three of them give Dir0, Dir1 and Dir2. The order
        // of the list is the order of the folders.
        for (auto* d : dirs)
            list.setProperty ("Dir" + juce::String (i++), d, nullptr);

        juce::ValueTree props ("Zintra_Props");
        props.appendChild (list, nullptr);
        juce::ValueTree root ("ZenithProperties");
        root.appendChild (props, nullptr);
        return root;
    };

    struct Case
    {
        const char* name;
        juce::ValueTree content;
        juce::StringArray expected;
    };

    const auto defaults = manager->getDefaultFolders();
    juce::ValueTree withoutList ("ZenithProperties");
    withoutList.appendChild (juce::ValueTree ("Zintra_Props"), nullptr);

    const Case cases[] = {
        { "listed folders, the same one twice", propertiesWith ({ "/presets/a", "/presets/a", "/presets/b" }), { "/presets/a", "/presets/b" } },
        { "no directory list", withoutList, defaults },
        { "no file", {}, defaults },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The file of the round before must go, or the case without a file would read an old one.
        propertiesFile.deleteFile();

        if (c.content.isValid())
            PresetFiles::writeValueTreeFile (c.content, propertiesFile);

        // A value that no case expects. Without it the two cases that fall back to the defaults
        // would pass even if loading did nothing.
        manager->setFolders ({ "/elsewhere" });
        manager->loadFolderList (propertiesFile.getFullPathName());
        EXPECT_EQ (manager->getFolders(), c.expected);
    }
}
