/*
 * Exercises a persistent store of jobs, downloads, products and scans, checking both the live
 * object and the bytes it leaves on disk as compressed JSON. A typical test makes a Sandbox, asks
 * for the state file's path, loads a StateStore, changes it and saves, then reads the result back
 * through a second store or through helpers that inflate and parse without the store's reader.
 * Tests about several processes start this same binary again under a role name; the roles are
 * registered by static initialisers and answer with exit codes or marker files. Order matters
 * throughout: the sandbox comes before the path, and stores in inner scopes are destroyed, which
 * can save, before the file is examined.
 */
#include "backend/StateStore.h"

#include "backend/JobRecord.h"
#include "backend/OrphanedInstallFollower.h"
#include "platform/FileInfo.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/ProcessIdentity.h"
#include "shared/JsonWriter.h"
#include "support/Peer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/StateStoreAccess.h"
#include "support/Subprocess.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using backend::StateStore;

namespace
{
// "<state file> <product id>": loads the store, records an installed location and saves.
const bool saveRole = kestro::test::registerChildRole ("state-save", [] (const juce::StringArray& args)
                                                       {
    StateStore store { juce::File (args[0]) };

    // A failed load exits with 2 and a failed save with 1, so the exit code the parent prints
    // tells which step went wrong.
    if (store.load().failed())
        return 2;

    // The id serves twice: with "12" the location of product 12 becomes "/opt/12", which is what
    // the parent looks up after reading the file again.
    store.setInstalledLocation (args[1].getIntValue(), "/opt/" + args[1]);
    return store.save().wasOk() ? 0 : 1; });

// "<lock file>": exits 0 when this account could take the lock.
const bool lockRole = kestro::test::registerChildRole ("state-lock", [] (const juce::StringArray& args)
                                                       { return kestro::platform::FileLock (juce::File (args[0]), 0).isLocked() ? 0 : 1; });

// Polls in steps of 10 ms until the file exists, giving up after hangMs of counted sleeping.
// Existence is the whole signal, not content, so whoever creates the marker must have finished the
// work it announces beforehand. Both sides of the parent and child handshake use it.
bool waitForFile (const juce::File& file)
{
    for (int waited = 0; waited < kestro::test::hangMs; waited += 10)
    {
        if (file.exists())
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}

// "<state file> <folder>": a program running a download and an install, their records saved.
// Says "ready" in the folder; on "go" records the download's progress, saves and says "saved";
// then runs on until it is killed.
const bool programRole = kestro::test::registerChildRole ("state-program", [] (const juce::StringArray& args)
                                                          {
    // The store outlives both saves and the final sleep, so the process that owns the two records
    // is still running, with its store open, while the parent's second store loads.
    StateStore store { juce::File (args[0]) };
    const juce::File folder (args[1]);

    if (store.load().failed())
        return 2;

    // A fresh record starts as "queued", so the state is set by hand to look like work in
    // progress. The two records differ on purpose: once this process is gone, the download can
    // only be settled, while the install can be followed.
    auto download = backend::createJobRecord ("download", 21, "Piano");
    download.getDynamicObject()->setProperty ("state", "downloading");
    auto install = backend::createJobRecord ("install", 22, "Organ");
    install.getDynamicObject()->setProperty ("state", "installing");
    // The run key is the job id with ".1" appended, a form that load accepts as the name of an
    // installer run. Without it the install would be settled as interrupted after this process
    // dies, instead of staying active as an orphan.
    install.getDynamicObject()->setProperty ("runKey", install["jobId"].toString() + ".1");
    install.getDynamicObject()->setProperty ("runIsLast", true);
    store.addActiveJob (download);
    store.addActiveJob (install);

    // The steps short-circuit in order: "ready" is created after the save has succeeded, so a
    // parent that sees it can count on both records being in the file. Waiting for "go" comes last
    // and holds back the second save until the parent has made its checks.
    if (store.save().failed() || ! folder.getChildFile ("ready").create() || ! waitForFile (folder.getChildFile ("go")))
        return 1;

    // The record in the store moves from progress 0 to 50.0, the value the parent expects to find
    // in its own store after that store's next save.
    store.updateJob (download["jobId"].toString(), juce::JSON::parse (R"({"progress": 50.0})"));

    // As with "ready", the marker follows the save, so the parent does not read the file before
    // the new progress is in it.
    if (store.save().failed() || ! folder.getChildFile ("saved").create())
        return 1;

    // Staying alive is the point: the records count as running work just as long as this process
    // exists. The limit lets a child whose parent died end by itself.
    juce::Thread::sleep (kestro::test::hangMs);
    return 0; });

// Runs, doing nothing, until it is killed: a copy of this program.
const bool idleRole = kestro::test::registerChildRole ("state-idle", [] (const juce::StringArray&)
                                                       {
    // Lends its process id and start time to records the parent writes, so it must not touch a
    // state file. The sleep is bounded for the same reason as in the role above.
    juce::Thread::sleep (kestro::test::hangMs);
    return 0; });

// The sandbox parameter is unnamed and unread: the path comes from the platform's folder lookup,
// and asking for the argument makes a caller have a Sandbox in being first. The folder itself is
// not created here.
juce::File stateFileIn (const kestro::test::Sandbox&)
{
    return kestro::platform::folder (kestro::platform::FolderKind::commonAppData)
        .getChildFile ("Kestro/Kestro Installer/state.kestro");
}

/** The state file in a folder shared as a machine's installer group shares it (setgid 2775). */
juce::File stateFileInSharedFolder (const kestro::test::Sandbox& sandbox, int group)
{
    // The checks below are EXPECT and not ASSERT because a fatal assertion returns void, which
    // does not compile in a function that returns a File.
    const auto file = stateFileIn (sandbox);
    const auto folder = file.getParentDirectory();
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (kestro::platform::FileInfo::setOwner (folder, -1, group));
    // The mode is octal: 02000 makes new files in the folder take its group, and 0775 gives that
    // group write access. Without the write bit a second member could not create or rename files
    // here, which a save by another user depends on.
    EXPECT_TRUE (kestro::platform::FileInfo::setMode (folder, 02775));
    return file;
}

/** zlib inflate straight from the library, independent of the store's reader. */
bool inflateFile (const juce::File& file, std::string& out)
{
    // Decoded bytes are appended to out, not assigned, so a caller that reuses a string must clear
    // it first. On failure out may already hold part of the text.
    juce::MemoryBlock raw;

    if (! file.loadFileAsData (raw))
        return false;

    // Zeroing the structure leaves the allocator pointers null, which tells zlib to use its own
    // allocator, and leaves no input set. inflateInit reads these fields, so this has to come
    // first.
    z_stream zs {};

    if (inflateInit (&zs) != Z_OK)
        return false;

    // The whole file is handed over as one input, so the loop below just has to supply room for
    // output and never refills the input.
    zs.next_in = static_cast<Bytef*> (raw.getData());
    zs.avail_in = (uInt) raw.getSize();
    char buffer[65536];
    int rc = Z_OK;

    // Z_OK means there is more to do. A complete stream ends the loop with Z_STREAM_END; damaged
    // data gives an error code, and a truncated file ends it with Z_BUF_ERROR once inflate can
    // make no more progress, so the loop cannot spin.
    while (rc == Z_OK)
    {
        zs.next_out = reinterpret_cast<Bytef*> (buffer);
        zs.avail_out = sizeof (buffer);
        rc = inflate (&zs, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is what it wrote: with 65000
        // bytes left of 65536, the first 536 are appended.
        out.append (buffer, sizeof (buffer) - zs.avail_out);
    }

    inflateEnd (&zs);
    // Only a stream that reached its end and passed zlib's checksum counts. Output from a cut-off
    // file is reported as a failure even if it looks plausible.
    return rc == Z_STREAM_END;
}

/** The file's document, decoded without the store; void when it does not decode. */
juce::var decodeStateFile (const juce::File& file)
{
    // Accepts exactly one zero byte, at the very end. The test for an empty string stands before
    // back(), which is undefined on an empty string.
    std::string bytes;

    if (! inflateFile (file, bytes) || bytes.empty() || bytes.back() != '\0')
        return {};

    bytes.pop_back();

    // With the terminator removed, a zero that is still found sits inside the text, where it could
    // end the text early for a reader of C strings. Such a file counts as not decodable.
    if (bytes.find ('\0') != std::string::npos)
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
}

// Builds file contents for the load table. It adds no zero byte of its own, so a caller appends
// one when the case calls for it, and one case leaves it out.
juce::MemoryBlock zlibOf (const std::string& bytes)
{
    // compressBound gives the largest size the output can take, so the buffer fits even text that
    // does not compress. compress then replaces size with the length it used, and the block is cut
    // down to that; otherwise the file would carry unused bytes after the stream.
    uLongf size = compressBound ((uLong) bytes.size());
    juce::MemoryBlock out (size);
    compress (static_cast<Bytef*> (out.getData()), &size, reinterpret_cast<const Bytef*> (bytes.data()), (uLong) bytes.size());
    out.setSize (size);
    return out;
}

// Turns a block into a string so that gtest can compare and print it, zero bytes included. An
// empty block may have no data pointer, hence the separate branch.
std::string bytesOf (const juce::MemoryBlock& block)
{
    return block.getSize() == 0 ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Two separately parsed documents hold different objects, and comparing such vars compares the
// objects' identity, so the tests compare text instead. This also makes the order of properties
// count.
juce::String oneLine (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

/** The default document of a sandboxed machine: its plug-in folders are the sandbox's. */
juce::String defaultDocument (const kestro::test::Sandbox& sandbox)
{
    // Written out by hand and not taken from createDefaultState(), so a change to the default
    // document shows up as a difference. The letters SB occur just in the two folder paths, so the
    // replacement touches nothing else.
    return juce::String (R"({
  "schemaVersion": "1.0",
  "settings": {"scanRoots": {
    "vst3": ["SB/vst3"],
    "vst2": ["SB/vst2"],
    "aax": []}},
  "scans": {"latest": null, "lastUpdatedAt": null},
  "logs": {"recent": []},
  "jobs": {"active": [], "history": []},
  "downloads": [],
  "products": []
})")
        .replace ("SB", sandbox.root().getFullPathName());
}
} // namespace

// Looks at one saved file on three levels: the raw header bytes, the inflated text with its line
// ends and terminator, and the parsed document. Each level is read without the store, so a reader
// and writer that were wrong in the same way would still be caught.
TEST (StateStoreSave, WritesZlibOfJsonWithOneZeroByte)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    StateStore store (file);

    ASSERT_TRUE (store.load().wasOk()); // no file: the default document is saved at once
    ASSERT_TRUE (file.existsAsFile());

    juce::MemoryBlock raw;
    file.loadFileAsData (raw);
    ASSERT_GE (raw.getSize(), 2u);
    EXPECT_EQ ((juce::uint8) raw[0], 0x78) << "zlib header, not gzip";
    // The two header bytes together must be a multiple of 31: 0x789c is 30876, which is 31 times
    // 996. The second byte also carries the compression level, so another level would give another
    // value here.
    EXPECT_EQ ((juce::uint8) raw[1], 0x9c) << "default compression level";

    std::string bytes;
    ASSERT_TRUE (inflateFile (file, bytes));
    EXPECT_EQ (bytes.back(), '\0');
    // If the first zero found is the last byte, there is no other one before it.
    EXPECT_EQ (bytes.find ('\0'), bytes.size() - 1);
    // Searching backwards from position 0 can match at position 0 alone, which makes this a test
    // of how the text starts.
    EXPECT_EQ (bytes.rfind ("{\r\n  \"schemaVersion\": \"1.0\",\r\n", 0), 0u) << "multi-line form with CR LF";

    const auto decoded = decodeStateFile (file);
    EXPECT_EQ (oneLine (decoded), oneLine (juce::JSON::parse (defaultDocument (sandbox))));
    EXPECT_FALSE (store.getCorruptFile().exists());
}

TEST (StateStoreSave, DocumentsComeBackAsTheyWereSaved)
{
    // The file holds the writer's text byte for byte, whatever the size (a long history is
    // compressed in several pieces), and loads back as the same document.
    const auto withHistory = [] (int records)
    {
        // getArray() points into the document's own array, so records added through it become part
        // of doc without being stored back.
        auto doc = StateStore::createDefaultState();
        auto* history = doc["jobs"]["history"].getArray();
        for (int i = 0; i < records; ++i)
        {
            // Product ids wrap after 997 records, so record 997 has id 1000 again like record 0,
            // while the product names stay distinct. Progress alternates between 100.0 and
            // fractional values such as 38.5 for record 1, so number formatting is exercised as
            // well.
            auto record = backend::createJobRecord ("download", 1000 + i % 997, "Product " + juce::String (i));
            record.getDynamicObject()->setProperty ("progress", i % 3 == 0 ? 100.0 : 37.5 + i);
            history->add (record);
        }
        return doc;
    };

    auto odd = StateStore::createDefaultState();
    // The first string has characters of two, three and four UTF-8 bytes; the second has the
    // characters that JSON must escape; the third is empty.
    odd.getDynamicObject()->setProperty ("texts", juce::Array<juce::var> { juce::String (juce::CharPointer_UTF8 ("\xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xb9")), "tab\tquote\"back\\slash\r\n", "" });
    // The cast applies before the shift, so 1 << 40 is computed in 64 bits and gives
    // 1099511627776, beyond the 32-bit range. The last entry is a void var, the value without a
    // type.
    odd.getDynamicObject()->setProperty ("numbers", juce::Array<juce::var> { 0.1, -1.0e-7, 1.0e21, 42, (juce::int64) 1 << 40, true, juce::var() });
    odd.getDynamicObject()->setProperty ("empty", juce::var (new juce::DynamicObject()));

    const struct
    {
        const char* name;
        juce::var document;
    } cases[] = {
        { "default", StateStore::createDefaultState() },
        { "texts and numbers of every kind", odd },
        { "a short history", withHistory (10) },
        { "a history of several pieces", withHistory (4500) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = stateFileIn (sandbox);

        {
            // The inner scope destroys this store before the file is examined, so a save made by
            // its destructor is covered by the comparison too.
            StateStore store (file);
            ASSERT_TRUE (store.load().wasOk());
            // Replaces the document behind the store's back, since the methods used elsewhere here
            // would not put arrays of odd numbers or thousands of records into it. It has to
            // follow the load, which sets up the document itself.
            backend::StateStoreAccess::document (store) = c.document;
            ASSERT_TRUE (store.save().wasOk());
        }

        std::string bytes;
        ASSERT_TRUE (inflateFile (file, bytes));
        // The expected bytes are the writer's text for the document plus the terminator. Using ==
        // inside EXPECT_TRUE keeps a failure from printing two whole documents, which EXPECT_EQ
        // would do.
        EXPECT_TRUE (bytes == kestro::JsonWriter::toMultiLineText (c.document) + '\0');

        // A fresh store has nothing in memory but what it reads, so equality here shows that the
        // file alone carries the document.
        StateStore loaded (file);
        ASSERT_TRUE (loaded.load().wasOk());
        EXPECT_TRUE (kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (loaded)) == kestro::JsonWriter::toMultiLineText (c.document));
    }
}

TEST (StateStoreSave, FirstSaveAfterPrimingHoldsWhatChangedSinceTheLoad)
{
    // The saving thread primes the store right after the load (the writer then holds the text
    // of every history record); whatever changes before the first save must reach the file,
    // never an element's earlier text. The history spans several of the compressor's pieces,
    // made small so that a few hundred records do.
    constexpr size_t pieceBytes = 32 * 1024;
    // At 32 KiB a piece, 320 records go past the first piece as soon as they average more than
    // about 102 bytes. The edits below at records - 20 and records - 30, that is 300 and 290, land
    // near the end of the history, far from the edits at 10 to 23.
    constexpr int records = 320;

    // Built once and called on the spot, so the cases share one starting document. Two details
    // serve particular cases: each record has a nested "formats" array to change in place, and
    // product 7 already has a location that can be replaced.
    const auto stored = []
    {
        auto doc = StateStore::createDefaultState();
        auto* history = doc["jobs"]["history"].getArray();

        for (int i = 0; i < records; ++i)
        {
            auto record = backend::createJobRecord (i % 2 == 0 ? "download" : "install", 1000 + i % 97, "Product " + juce::String (i));
            record.getDynamicObject()->setProperty ("progress", i % 3 == 0 ? 100.0 : 37.5 + i);
            record.getDynamicObject()->setProperty ("formats", juce::Array<juce::var> { "vst3", "standalone" });
            history->add (record);
        }

        doc.getDynamicObject()->setProperty ("products", juce::Array<juce::var> { juce::JSON::parse (R"({"id": 7, "installedLocation": "/opt/a"})") });
        return doc;
    }();

    using Edit = std::function<void (StateStore&)>;
    // Hands out the object inside the store's own document, so an edit through it is one the store
    // is not told about. The pointer owns nothing and is valid while the record stays in the
    // document.
    const auto record = [] (StateStore& s, int i)
    { return backend::StateStoreAccess::document (s)["jobs"]["history"][i].getDynamicObject(); };
    // The same for the history array; the pointer must be fetched again after the "history"
    // property is replaced, which is why the cases call it afresh.
    const auto history = [] (StateStore& s)
    { return backend::StateStoreAccess::document (s)["jobs"]["history"].getArray(); };

    // The edits cover the ways kept text can go stale: the same object with other contents,
    // another object with the same contents, and records that change position. Some must leave the
    // text as it was: record 12 has product id 1000 + 12 % 97 = 1012, so storing 1012 as a 64-bit
    // value changes the type alone, and record 11 gets back the name it had.
    const struct
    {
        const char* name;
        Edit edit;
    } cases[] = {
        { "nothing", [] (StateStore&) {} },
        { "a job finished", [] (StateStore& s)
          {
              // Adding and completing the job moves it into the history, so the first save has a
              // record that did not exist when the store was primed.
              const auto job = backend::createJobRecord ("download", 5, "New");
              s.addActiveJob (job);
              s.markJobCompleted (job["jobId"].toString());
          } },
        { "a record's text changed in place", [&] (StateStore& s)
          { record (s, 10)->setProperty ("productName", "Renamed"); } },
        { "a record's number changed in place", [&] (StateStore& s)
          { record (s, records - 20)->setProperty ("progress", 12.25); } },
        { "a string replaced by an equal one", [&] (StateStore& s)
          { record (s, 11)->setProperty ("productName", juce::String ("Product ") + "11"); } },
        { "a value's type changed, same text", [&] (StateStore& s)
          { record (s, 12)->setProperty ("productId", (juce::int64) 1012); } },
        { "a property added", [&] (StateStore& s)
          { record (s, 13)->setProperty ("note", "added"); } },
        { "a property removed", [&] (StateStore& s)
          { record (s, 14)->removeProperty ("progress"); } },
        { "properties reordered", [&] (StateStore& s)
          {
              // Properties keep the order in which they were added, so removing the name and
              // setting it again puts it last. The record has equal values but different text,
              // which a comparison by value could miss.
              const auto name = record (s, 15)->getProperty ("productName");
              record (s, 15)->removeProperty ("productName");
              record (s, 15)->setProperty ("productName", name);
          } },
        { "a nested array changed in place", [&] (StateStore& s)
          { record (s, 16)->getProperty ("formats").getArray()->set (0, "vst2"); } },
        { "records removed from the middle", [&] (StateStore& s)
          { history (s)->removeRange (100, 60); } },
        { "records swapped", [&] (StateStore& s)
          { history (s)->swap (20, records - 30); } },
        { "a record replaced by a copy", [&] (StateStore& s)
          { history (s)->set (21, history (s)->getReference (21).clone()); } },
        { "a record replaced by another's object", [&] (StateStore& s)
          { history (s)->set (22, history (s)->getReference (23)); } },
        { "the history replaced by a copy of it", [] (StateStore& s)
          { backend::StateStoreAccess::document (s)["jobs"].getDynamicObject()->setProperty ("history", backend::StateStoreAccess::document (s)["jobs"]["history"].clone()); } },
        { "products replaced", [] (StateStore& s)
          { s.setProducts (juce::JSON::parse (R"({"products": [{"id": 8}]})")); } },
        { "products adopted", [] (StateStore& s)
          { s.adoptProducts (juce::JSON::parse (R"({"products": [{"id": 8}]})")); } },
        { "an installed location recorded", [] (StateStore& s)
          { s.setInstalledLocation (7, "/opt/b"); } },
        { "the whole document replaced", [] (StateStore& s)
          { backend::StateStoreAccess::document (s) = backend::StateStoreAccess::document (s).clone(); } },
    };

    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    juce::MemoryBlock storedFile;

    {
        StateStore earlier (file);
        // Set before the load, because with no file present load already saves the default
        // document.
        backend::StateStoreAccess::compressInPiecesOf (earlier, pieceBytes);
        ASSERT_TRUE (earlier.load().wasOk());
        backend::StateStoreAccess::document (earlier) = stored;
        ASSERT_TRUE (earlier.save().wasOk());
        // These bytes are the common starting point: the cases below put them back and so do not
        // depend on each other's edits.
        ASSERT_TRUE (file.loadFileAsData (storedFile));
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The store of the previous case was destroyed at the end of its round, so a save from its
        // destructor cannot land on the bytes restored here.
        ASSERT_TRUE (file.replaceWithData (storedFile.getData(), storedFile.getSize()));
        StateStore store (file);
        backend::StateStoreAccess::compressInPiecesOf (store, pieceBytes);
        ASSERT_TRUE (store.load().wasOk());
        // Load alone must not prime; otherwise the calls below would not test the step from an
        // unprimed to a primed store.
        ASSERT_FALSE (store.isPrimed());
        // Taken after the load and before priming, so a difference from the later copy can come
        // from prime() alone.
        juce::MemoryBlock loaded;
        file.loadFileAsData (loaded);

        store.prime();
        EXPECT_TRUE (store.isPrimed());
        juce::MemoryBlock afterPriming;
        file.loadFileAsData (afterPriming);
        EXPECT_TRUE (loaded == afterPriming) << "priming writes no file";

        // The edit has to stand between prime() and save(): this is the interval in which the text
        // held by the writer can fall behind the document.
        c.edit (store);
        ASSERT_TRUE (store.save().wasOk());

        std::string bytes;
        ASSERT_TRUE (inflateFile (file, bytes));
        // The expected text is written afresh from the live document after the edit, so a record
        // saved with its earlier text shows up as a difference.
        EXPECT_TRUE (bytes == kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (store)) + '\0');

        // And the save after it, the record the edit made now being one the writer holds.
        const auto job = backend::createJobRecord ("install", 6, "Later");
        store.addActiveJob (job);
        store.markJobCompleted (job["jobId"].toString());
        ASSERT_TRUE (store.save().wasOk());
        // inflateFile appends, so without this the second text would follow the first and the
        // comparison would fail.
        bytes.clear();
        ASSERT_TRUE (inflateFile (file, bytes));
        EXPECT_TRUE (bytes == kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (store)) + '\0');
    }
}

// Feeds load one file content at a time and checks four things together: the result, the document
// in memory, the copy of the unreadable file, and what the state file holds afterwards.
TEST (StateStoreLoad, Table)
{
    // The fields go together: expectCorrupt means that load fails, keeps a copy and starts from
    // defaults. A missing file also gives the default document, but load succeeds and no copy is
    // made, so the two outcomes need separate fields.
    struct Case
    {
        const char* name;
        bool writeFile;
        juce::MemoryBlock content;
        bool expectCorrupt;
        const char* expectDocument; // null: the default document
    };

    // This document lacks most of the default sections, yet it is expected back exactly as it is:
    // load neither fills in what is absent nor drops a key it does not know.
    const std::string extraKeys = R"({"custom": {"kept": true}, "jobs": {"active": [], "history": []}})";
    // The escapes and letters make 10 bytes, and the eleventh is the literal's own zero
    // terminator. The g ends the second escape, since it is not a hexadecimal digit.
    const juce::MemoryBlock garbage ("\x01\x02garbage\xff", 11);

    // Another member of the group can write the file: whatever it holds must not exhaust memory or stack.
    juce::MemoryBlock oversized (17 * 1024 * 1024);
    // A fixed seed gives the same bytes on each run. At 17 MiB the block is also written to disk
    // and compared with the kept copy, so the copy has to be complete even for a file too large to
    // be read as state.
    juce::Random (7).fillBitsRandomly (oversized.getData(), oversized.getSize());

    // Several contents are chosen to fail for one reason alone. The 65 MiB of spaces end in {},
    // which would parse if the text were read whole, and they compress to little, so the limit on
    // inflated text has to stop them. In the minus case, a depth count that took the quote for the
    // start of a string would skip the 400000 brackets behind it.
    const Case cases[] = {
        { "missing", false, {}, false, nullptr },
        { "empty", true, {}, true, nullptr },
        { "garbage", true, garbage, true, nullptr },
        { "non-JSON", true, zlibOf (std::string ("not json at all") + '\0'), true, nullptr },
        { "array", true, zlibOf (std::string ("[1, 2]") + '\0'), true, nullptr },
        { "number", true, zlibOf (std::string ("42") + '\0'), true, nullptr },
        { "extra keys", true, zlibOf (extraKeys + '\0'), false, R"({"custom": {"kept": true}, "jobs": {"active": [], "history": []}})" },
        { "no terminating byte", true, zlibOf (R"({"a": 1})"), false, R"({"a": 1})" },
        { "inflates past the text cap", true, zlibOf (std::string (65 * 1024 * 1024, ' ') + "{}" + '\0'), true, nullptr },
        { "nests past the parser's depth", true, zlibOf (std::string (1000000, '[') + '\0'), true, nullptr },
        { "a quote after a minus hides deep nesting", true, zlibOf (R"({"a":[-"1,)" + std::string (400000, '[')), true, nullptr },
        { "larger than the file cap", true, oversized, true, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = stateFileIn (sandbox);

        if (c.writeFile)
        {
            file.getParentDirectory().createDirectory();
            // An empty file is made with create(), because replaceWithData with no bytes deletes
            // the file, which would turn the "empty" case into the "missing" one.
            ASSERT_TRUE ((c.content.getSize() == 0 ? file.create().wasOk() : file.replaceWithData (c.content.getData(), c.content.getSize())));
        }

        StateStore store (file);
        EXPECT_EQ (store.load().wasOk(), ! c.expectCorrupt) << "a load that fell back to defaults says so";

        // The default document names the sandbox's plug-in folders, so it has to be built here
        // while this case's sandbox exists, not once in the table.
        const auto expected = c.expectDocument != nullptr ? juce::JSON::parse (c.expectDocument) : StateStore::createDefaultState();
        EXPECT_EQ (oneLine (store.snapshot()), oneLine (expected));

        EXPECT_EQ (store.getCorruptFile().existsAsFile(), c.expectCorrupt);

        if (c.expectCorrupt)
        {
            juce::MemoryBlock copy;
            // The whole file is compared, so a copy cut off at a size limit would fail.
            store.getCorruptFile().loadFileAsData (copy);
            EXPECT_EQ (bytesOf (copy), bytesOf (c.content)) << "the corrupt copy is the unreadable file as it was";
        }

        juce::MemoryBlock after;
        file.loadFileAsData (after);

        // Two opposite rules: a file that was read keeps its exact bytes, even without the
        // terminator, while a missing or unreadable one is replaced by a default document that
        // decodes without the store.
        if (c.expectDocument != nullptr)
            EXPECT_EQ (bytesOf (after), bytesOf (c.content)) << "a readable file is not rewritten by load";
        else
            EXPECT_EQ (oneLine (decodeStateFile (file)), oneLine (StateStore::createDefaultState()));
    }
}

namespace
{
/** A store over file with one download record and one finished job, saved twice so that ".bak"
    holds them too. */
void saveTwoGoodGenerations (const juce::File& file)
{
    // With no file there, load saves the default document. The first save below puts the records
    // into the file and leaves the default document as the backup; the second makes the file that
    // holds the records the backup. One save alone would leave a backup without them.
    StateStore store (file);
    ASSERT_TRUE (store.load().wasOk());
    store.recordDownload (juce::JSON::parse (R"({"productId": 7, "filePaths": ["/x/7.zip"]})"));
    store.addActiveJob (backend::createJobRecord ("install", 7, "Seven"));
    // The store has a single active job at this point, so index 0 is the one just added;
    // completing it moves it to the history. A failed ASSERT in this helper ends the helper alone,
    // and the calling test goes on.
    store.markJobCompleted (store.getActiveJobs()[0]["jobId"].toString());
    ASSERT_TRUE (store.save().wasOk());
    ASSERT_TRUE (store.save().wasOk());
}

// Works on a copy of the document. A missing history counts as 0, because the size of a var that
// is not an array is 0.
int historySize (const StateStore& store)
{
    return store.snapshot()["jobs"]["history"].size();
}
} // namespace

TEST (StateStoreLoad, DamagedFileStartsFromTheBackupAndNeverBecomesIt)
{
    // damage turns the good bytes into the ones to plant. When backupParses is false the same
    // damaged bytes also overwrite the backup, which leaves load with nothing but the defaults.
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::MemoryBlock&)> damage;
        bool backupParses;
    };

    // The two kinds of damage fail differently: zeroes have no valid header at all, while half a
    // file starts with a correct header and inflates for a while before it runs out of input.
    const Case cases[] = {
        { "zeroed", [] (const juce::MemoryBlock& good)
          { juce::MemoryBlock zeroes (good.getSize(), true); return zeroes; },
          true },
        { "cut in half", [] (const juce::MemoryBlock& good)
          { return juce::MemoryBlock (good.getData(), good.getSize() / 2); },
          true },
        { "zeroed, backup damaged too", [] (const juce::MemoryBlock& good)
          { juce::MemoryBlock zeroes (good.getSize(), true); return zeroes; },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = stateFileIn (sandbox);
        saveTwoGoodGenerations (file);

        juce::MemoryBlock good;
        ASSERT_TRUE (file.loadFileAsData (good));
        const auto damaged = c.damage (good);
        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));

        const auto backup = juce::File (file.getFullPathName() + ".bak");

        if (! c.backupParses)
            ASSERT_TRUE (backup.replaceWithData (damaged.getData(), damaged.getSize()));

        {
            StateStore store (file);
            // Starting from a good backup counts as a successful load; just a fall back to
            // defaults is reported as a failure. The counts tell the two apart: one download and
            // one finished job from the backup, none from the defaults.
            const auto loaded = store.load();
            EXPECT_EQ (loaded.wasOk(), c.backupParses) << loaded.getErrorMessage();
            EXPECT_EQ (store.snapshot()["downloads"].size(), c.backupParses ? 1 : 0);
            EXPECT_EQ (historySize (store), c.backupParses ? 1 : 0);

            juce::MemoryBlock kept;
            // The damaged file is kept even when the backup supplied the document, so a successful
            // load does not imply that there is no copy.
            ASSERT_TRUE (store.getCorruptFile().loadFileAsData (kept));
            EXPECT_EQ (bytesOf (kept), bytesOf (damaged));
        }

        // Two more saves: the damaged bytes never become the backup.
        StateStore again (file);
        // This load must find a readable file, which shows that the first store left one behind
        // instead of relying on the backup a second time.
        ASSERT_TRUE (again.load().wasOk());
        ASSERT_TRUE (again.save().wasOk());
        EXPECT_EQ (decodeStateFile (backup)["downloads"].size(), c.backupParses ? 1 : 0);
        // Needed beside the size check: a backup that does not decode is a void var, whose size is
        // 0 too, so the case that expects no downloads would pass without it.
        EXPECT_TRUE (decodeStateFile (backup).isObject());
    }
}

// Puts something other than an ordinary file where the store expects the state file or its backup,
// then checks that load returns, falls back to defaults and leaves a usable file.
TEST (StateStoreLoad, NonRegularEntriesNeitherBlockNorLeak)
{
    // plant receives both paths, though just the link uses the second. atBackup moves the planted
    // entry to the ".bak" path.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& state, const juce::File& secret)> plant;
        bool atBackup;
    };

    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here,
    // so a load that simply opened the path would hang instead of failing.
    const auto fifo = [] (const juce::File& at, const juce::File&)
    { ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0664), 0); };
    // If load followed this link, it would take the private file for a damaged state file and copy
    // its words into the kept copy.
    const auto link = [] (const juce::File& at, const juce::File& secret)
    { ASSERT_TRUE (kestro::platform::FileInfo::createSymbolicLink (at, secret.getFullPathName())); };
    // Creating the inner file creates the folder around it. Since the folder is not empty,
    // removing it as if it were a single entry fails, so the store has to deal with it in another
    // way.
    const auto folder = [] (const juce::File& at, const juce::File&)
    { ASSERT_TRUE (at.getChildFile ("inside").create().wasOk()); };

    const Case cases[] = {
        { "FIFO", fifo, false },
        { "link to a private file", link, false },
        { "folder", folder, false },
        { "FIFO as the backup", fifo, true },
        { "link as the backup", link, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = stateFileIn (sandbox);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());

        // A private file of the user that does not parse as a state file.
        const auto secret = sandbox.root().getChildFile ("secret");
        // The text is recognisable, so that it can be searched for in the copy, and it is no valid
        // state file, so that following a link would lead to the path that copies unreadable
        // files.
        ASSERT_TRUE (secret.replaceWithText ("private words"));
        ASSERT_TRUE (kestro::platform::FileInfo::setMode (secret, 0600));

        if (c.atBackup)
        {
            // The backup is consulted when the state file cannot be read, so a damaged state file
            // is needed to lead load to the planted entry.
            ASSERT_TRUE (file.replaceWithText ("damaged"));
            c.plant (juce::File (file.getFullPathName() + ".bak"), secret);
        }
        else
        {
            c.plant (file, secret);
        }

        StateStore store (file);
        EXPECT_FALSE (store.load().wasOk()) << "started from defaults";
        EXPECT_EQ (oneLine (store.snapshot()), oneLine (StateStore::createDefaultState()));

        juce::MemoryBlock kept;
        // The result is not checked, since some cases may leave no copy to read. The block is then
        // empty, and the search below correctly finds nothing.
        store.getCorruptFile().loadFileAsData (kept);
        EXPECT_FALSE (bytesOf (kept).find ("private words") != std::string::npos) << "nothing copied from a link's target";
        EXPECT_EQ (secret.loadFileAsString(), "private words");
        // Together with the text above, this shows that no write and no change of mode went
        // through the link to its target.
        EXPECT_EQ (kestro::platform::FileInfo::of (secret).mode, 0600);

        // Saving replaces what was planted with an ordinary file, so later loads do not meet it
        // again.
        EXPECT_TRUE (kestro::platform::FileInfo::of (file).isRegular) << "the state file is a file of its own again";
        EXPECT_TRUE (store.save().wasOk());
    }
}

TEST (StateStoreLoad, CorruptCopyIsNoWiderThanTheFile)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("not a state file"));
    // Set explicitly, since the mode a new file gets depends on the umask. A copy made with
    // default permissions would typically be 0644 and let others read what the file's own mode
    // kept from them.
    ASSERT_TRUE (kestro::platform::FileInfo::setMode (file, 0600));

    StateStore store (file);
    EXPECT_FALSE (store.load().wasOk());
    EXPECT_EQ (kestro::platform::FileInfo::of (store.getCorruptFile()).mode, 0600);
}

// Writes far more finished jobs than the store keeps and checks that what is left is the unbroken
// newest end of the list.
TEST (StateStoreSave, HistoryIsBoundedOldestFirstAndLoadsAgain)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    StateStore store (file);
    ASSERT_TRUE (store.load().wasOk());

    constexpr int written = 200000;
    juce::Array<juce::var> records;
    records.ensureStorageAllocated (written);

    // The bound counts records; their size does not matter here.
    for (int i = 0; i < written; ++i)
    {
        auto record = juce::var (new juce::DynamicObject());
        record.getDynamicObject()->setProperty ("jobId", "job-" + juce::String (i));
        records.add (record);
    }

    // The history is replaced in one step behind the store's back, so the bound has to be applied
    // by the save and not by the method that finishes a job.
    backend::StateStoreAccess::document (store)["jobs"].getDynamicObject()->setProperty ("history", records);
    ASSERT_TRUE (store.save().wasOk());

    StateStore reread (file);
    ASSERT_TRUE (reread.load().wasOk());
    const auto history = reread.snapshot()["jobs"]["history"];
    // The limits are loose on purpose: they show that something was dropped and a useful amount
    // kept, without fixing the store's exact bound.
    ASSERT_GT (history.size(), 1000);
    ASSERT_LT (history.size(), written);
    EXPECT_EQ (history[history.size() - 1]["jobId"].toString(), "job-" + juce::String (written - 1)) << "the newest are kept";
    // The first index follows from the count: if 5000 records were left, the first would be
    // job-195000. With the last being job-199999, the kept records can be the tail without a gap.
    EXPECT_EQ (history[0]["jobId"].toString(), "job-" + juce::String (written - history.size()));
    EXPECT_FALSE (reread.getCorruptFile().exists());
}

// Two stores load the same file, change different things and save one after the other. The second
// save must combine its changes with those already on disk, not write back its older view.
TEST (StateStoreSave, TwoProgramsKeepEachOthersRecords)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);

    {
        // Gives both stores a common starting point: product 1, which neither touches, and product
        // 9, which one of them will delete.
        StateStore first (file);
        ASSERT_TRUE (first.load().wasOk());
        first.recordDownload (juce::JSON::parse (R"({"productId": 1, "filePaths": []})"));
        first.recordDownload (juce::JSON::parse (R"({"productId": 9, "filePaths": []})"));
        ASSERT_TRUE (first.save().wasOk());
    }

    // Both load before either saves, so b still lists product 9 and knows nothing of product 2
    // when its turn comes.
    StateStore a (file), b (file);
    ASSERT_TRUE (a.load().wasOk());
    ASSERT_TRUE (b.load().wasOk());

    // Registers an install and completes it at once, leaving one history record. Index 0 is right
    // because neither store has another active job when this is called.
    const auto finish = [] (StateStore& store, int productId)
    {
        store.addActiveJob (backend::createJobRecord ("install", productId, "P"));
        store.markJobCompleted (store.getActiveJobs()[0]["jobId"].toString());
    };

    a.recordDownload (juce::JSON::parse (R"({"productId": 2, "filePaths": []})"));
    a.setInstalledLocation (2, "/opt/two");
    // The folder argument is empty, and the record lists no files, so this removes the record and
    // nothing on disk.
    a.deleteDownloads (9, {});
    finish (a, 2);
    ASSERT_TRUE (a.save().wasOk());

    b.recordDownload (juce::JSON::parse (R"({"productId": 3, "filePaths": []})"));
    b.setInstalledLocation (3, "/opt/three");
    finish (b, 3);
    // Writing b's own document as it stands would lose product 2 and a's finished job, and bring
    // product 9 back. This is the save the test is about.
    ASSERT_TRUE (b.save().wasOk());

    StateStore reread (file);
    ASSERT_TRUE (reread.load().wasOk());
    juce::StringArray downloads;
    const auto document = reread.snapshot();

    for (const auto& entry : *document["downloads"].getArray())
        downloads.add (entry["productId"].toString());

    // Sorted because the test asks which records survive, not in which order the two programs'
    // records end up.
    downloads.sort (false);
    EXPECT_EQ (downloads.joinIntoString (","), "1,2,3") << "a record the other program deleted stays deleted";
    EXPECT_EQ (reread.getInstalledLocation (2).getFullPathName(), "/opt/two");
    EXPECT_EQ (reread.getInstalledLocation (3).getFullPathName(), "/opt/three");
    EXPECT_EQ (historySize (reread), 2);
}

TEST (StateStoreLoad, SettlesJobsOfAnEarlierRunAndKeepsThoseOfThisOne)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    auto record = backend::createJobRecord ("download", 7, "Piano");
    record.getDynamicObject()->setProperty ("state", "downloading");
    // The id is read while the record is at hand, since the later checks look at a parsed copy
    // from the file and not at this object.
    const auto jobId = record["jobId"].toString();

    {
        // The earlier run is played by a store in this same process. What counts as left over is
        // therefore a record that the later store finds in the file and did not register itself.
        StateStore earlier (file);
        ASSERT_TRUE (earlier.load().wasOk());
        earlier.addActiveJob (record);
    } // saved by the destructor, record still active

    // The screens register jobs before the load, which runs on the job thread, has finished.
    StateStore store (file);
    const auto fresh = backend::createJobRecord ("install", 8, "Organ");
    // Registered before the load, so load has to add what it reads to the jobs already in memory
    // instead of replacing them.
    store.addActiveJob (fresh);
    ASSERT_TRUE (store.load().wasOk());

    EXPECT_TRUE (store.getActiveJobsForProduct (7).isEmpty());
    ASSERT_EQ (store.getActiveJobsForProduct (8).size(), 1) << "a record of this run survives the load";
    EXPECT_EQ (store.getActiveJobsForProduct (8)[0]["jobId"], fresh["jobId"]);
    const auto history = store.snapshot()["jobs"]["history"];
    // Settling moves the record from the active list to the history as failed, with a message and
    // a completion time; it is not simply dropped.
    ASSERT_EQ (history.size(), 1);
    EXPECT_EQ (history[0]["jobId"].toString(), jobId);
    EXPECT_EQ (history[0]["state"].toString(), "failed");
    EXPECT_EQ (history[0]["error"].toString(), "Interrupted.");
    EXPECT_TRUE (history[0].hasProperty ("completedAt"));

    // Also on the first start, when there is no file yet.
    StateStore firstStart (file.getSiblingFile ("first.kestro"));
    // With no file, load takes the path that starts from the default document, whose active list
    // is empty. That path must not wipe out the job registered here either.
    firstStart.addActiveJob (backend::createJobRecord ("download", 9, "Bass"));
    ASSERT_TRUE (firstStart.load().wasOk());
    EXPECT_EQ (firstStart.getActiveJobsForProduct (9).size(), 1);
}

TEST (StateStoreLoad, KeepsAnInstallWhoseInstallerTheServiceMayStillRun)
{
    // kept means that the record stays active and is marked orphaned, to be followed; otherwise
    // load moves it to the history as interrupted.
    struct Case
    {
        const char* name;
        const char* type;
        const char* state;
        juce::var runKey;
        bool kept;
    };

    // Each refused case lacks one requirement: a run key at all, a key of the accepted form, or
    // the type "install". The "../1" key matters because it looks like a path and not like a run's
    // name.
    const Case cases[] {
        { "installing with its run named", "install", "installing", "1-ab.1", true },
        { "cancelling with its run named", "install", "cancelling", "1-ab.1", true },
        { "no run named yet (an older file, or before the installer)", "install", "installing", juce::var(), false },
        { "a run name that is none", "install", "installing", "../1", false },
        { "not an install", "uninstall", "uninstalling", "1-ab.1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = stateFileIn (sandbox);
        auto record = backend::createJobRecord (c.type, 7, "Piano");
        record.getDynamicObject()->setProperty ("state", c.state);

        // A void key leaves the property out altogether, as in a record from before runs were
        // named, instead of storing an empty value.
        if (! c.runKey.isVoid())
            record.getDynamicObject()->setProperty ("runKey", c.runKey);

        {
            StateStore earlier (file);
            ASSERT_TRUE (earlier.load().wasOk());
            // No explicit save follows: the destructor at the end of this scope writes the record,
            // still active, to the file.
            earlier.addActiveJob (record);
        }

        StateStore store (file);
        ASSERT_TRUE (store.load().wasOk());
        const auto active = store.getActiveJobsForProduct (7);

        if (c.kept)
        {
            ASSERT_EQ (active.size(), 1);
            EXPECT_EQ (active[0]["state"].toString(), c.state);
            EXPECT_TRUE ((bool) active[0]["orphaned"]);
        }
        else
        {
            EXPECT_TRUE (active.isEmpty());
            EXPECT_EQ (store.snapshot()["jobs"]["history"][0]["error"].toString(), "Interrupted.");
        }
    }
}

/** "productId state[ orphaned]" of the active records, "|", "productId state error" of the history. */
juce::String jobStates (const juce::var& document)
{
    // Condenses both lists into one string, so that a single comparison covers membership, order
    // and state. An orphaned install and a failed download give "22 installing orphaned|21 failed
    // Interrupted."; with no history the text ends in "|". Both arrays must exist, as their
    // pointers are used without a test.
    juce::StringArray active, history;

    for (const auto& record : *document["jobs"]["active"].getArray())
        active.add (record["productId"].toString() + " " + record["state"].toString() + ((bool) record["orphaned"] ? " orphaned" : ""));

    for (const auto& record : *document["jobs"]["history"].getArray())
        history.add (record["productId"].toString() + " " + record["state"].toString() + " " + record["error"].toString());

    return active.joinIntoString (",") + "|" + history.joinIntoString (",");
}

// Runs a real second process so that its records belong to a live program other than this one,
// then follows them through three stages: while it works, after it saves again, and after it is
// killed.
TEST (StateStoreLoad, ASecondProgramLeavesTheFirstOnesRunningWorkAsItIs)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    const auto signals = sandbox.root().getChildFile ("signals");
    ASSERT_TRUE (signals.createDirectory());

    kestro::test::Subprocess first;
    kestro::test::Subprocess::Options options;
    // The arguments after the role name become args[0] and args[1] of the child: the state file
    // and the folder for the marker files.
    options.arguments = { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=state-program", file.getFullPathName(), signals.getFullPathName() };
    options.outputFile = sandbox.root().getChildFile ("first.out");
    ASSERT_TRUE (first.start (options).wasOk());
    // Waiting for the marker ensures that both records are on disk before the second store loads;
    // otherwise it might start from an empty or missing file.
    ASSERT_TRUE (waitForFile (signals.getChildFile ("ready"))) << first.readOutput();

    // The second program's start settles nothing of the first's, and follows none of it.
    StateStore second (file);
    ASSERT_TRUE (second.load().wasOk());
    // No "orphaned" and nothing after the bar: the load recognised the owner as running and left
    // both records alone.
    EXPECT_EQ (jobStates (second.snapshot()), "21 downloading,22 installing|");
    EXPECT_TRUE (backend::OrphanedInstallFollower::findOrphans (second).isEmpty());
    ASSERT_TRUE (second.save().wasOk());

    // The first one's next save, and the second's after it, keep both as the first has them.
    ASSERT_TRUE (signals.getChildFile ("go").create());
    ASSERT_TRUE (waitForFile (signals.getChildFile ("saved"))) << first.readOutput();
    // Read from disk without a store, to see what the child's save wrote after this process had
    // saved in between.
    EXPECT_EQ (jobStates (decodeStateFile (file)), "21 downloading,22 installing|");
    // This store still has the download at its old progress, so the save has to take the child's
    // newer record from the file and not overwrite it.
    ASSERT_TRUE (second.save().wasOk());
    EXPECT_EQ (jobStates (decodeStateFile (file)), "21 downloading,22 installing|");
    // The save also brings the merged record into memory; no new load was made between the child's
    // change and this check.
    ASSERT_EQ (second.getActiveJobsForProduct (21).size(), 1);
    EXPECT_EQ ((double) second.getActiveJobsForProduct (21)[0]["progress"], 50.0) << "the first program's change reaches the second";

    // Once the first program is gone, the next start settles its download and follows its install.
    first.signalGroup (9);
    // The process has to be gone before the next load, which otherwise would still find the owner
    // running. Signal 9 cannot be handled, so the child had no chance to settle or save anything
    // on its way out.
    ASSERT_TRUE (first.waitForExit (kestro::test::hangMs));
    StateStore next (file);
    ASSERT_TRUE (next.load().wasOk());
    EXPECT_EQ (jobStates (next.snapshot()), "22 installing orphaned|21 failed Interrupted.");
    EXPECT_EQ (backend::OrphanedInstallFollower::findOrphans (next).size(), 1);
}

TEST (StateStoreLoad, OnlyRecordsOfTheMachinesUsersStayAndAFewOfEachRunningProduct)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    const auto me = kestro::platform::Identity::effectiveUserId();
    constexpr int nobody = 65534; // another user every machine has

    kestro::test::Subprocess copy;
    kestro::test::Subprocess::Options options;
    options.arguments = { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=state-idle" };
    ASSERT_TRUE (copy.start (options).wasOk());
    juce::int64 copyStart = -1;
    // Just after the start the child may not yet be recognisable as a copy of this program, so the
    // check is repeated. The start time is stored by the same expression that is tested, so
    // copyStart ends up as the value that was accepted; it goes with the process id because ids
    // are reused.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return kestro::platform::ProcessIdentity::isProgramLikeThis (copy.getPid(), copyStart = kestro::platform::ProcessIdentity::startTimeOf (copy.getPid()), me); },
                                          kestro::test::hangMs));

    // The type decides the state, so each record looks like work in progress. The user id is set
    // explicitly, which lets one process write records in the names of many users.
    const auto record = [] (const char* type, int productId, int user)
    {
        auto r = backend::createJobRecord (type, productId, "P");
        r.getDynamicObject()->setProperty ("userId", user);
        r.getDynamicObject()->setProperty ("state", juce::String (type) == "install" ? "installing" : "downloading");
        r.getDynamicObject()->setProperty ("runKey", r["jobId"].toString() + ".1");
        return r;
    };

    juce::StringArray running;
    juce::String othersInstall;

    {
        StateStore earlier (file);
        ASSERT_TRUE (earlier.load().wasOk());

        // Installs of a thousand made-up users, as a member of the group can plant them.
        for (int i = 0; i < 1000; ++i)
            earlier.addActiveJob (record ("install", i % 13, 1500000000 + i));

        // Ten downloads of one product that the running copy names as its own.
        for (int i = 0; i < 10; ++i)
        {
            // The ten records are alike except for their ids, which are collected in the order of
            // creation so that the survivors can be identified below.
            auto download = record ("download", 5, me);
            download.getDynamicObject()->setProperty ("processId", copy.getPid());
            download.getDynamicObject()->setProperty ("processStartTime", copyStart);
            earlier.addActiveJob (download);
            running.add (download["jobId"].toString());
        }

        // Another user's install an older build left: theirs to follow.
        auto others = record ("install", 7, nobody);
        // Without a process id and start time there is no owner whose life could be checked, so
        // this install is judged by its user and its run key alone.
        others.getDynamicObject()->removeProperty ("processId");
        others.getDynamicObject()->removeProperty ("processStartTime");
        othersInstall = others["jobId"].toString();
        earlier.addActiveJob (others);
    }

    StateStore store (file);
    ASSERT_TRUE (store.load().wasOk());
    const auto state = store.snapshot();
    // Of the ten downloads, four stay active and the other six are settled as interrupted. The
    // thousand records of made-up users leave no trace, while the install of user 65534, an
    // account that exists, stays as an orphan.
    EXPECT_EQ (jobStates (state), "5 downloading,5 downloading,5 downloading,5 downloading,7 installing orphaned|"
                                  "5 failed Interrupted.,5 failed Interrupted.,5 failed Interrupted.,5 failed Interrupted.,5 failed Interrupted.,5 failed Interrupted.")
        << "nothing of the made-up users, even in the history";

    juce::StringArray kept;

    for (const auto& r : *state["jobs"]["active"].getArray())
        kept.add (r["jobId"].toString());

    // Ids 6 to 9 are the last four added, so the limit per product drops the oldest records first.
    EXPECT_EQ (kept, juce::StringArray (running[6], running[7], running[8], running[9], othersInstall)) << "the newest of the running product";
    EXPECT_FALSE (state["jobs"]["active"][4].hasProperty ("processId")) << "another user's orphan is not this program's";
    // The one orphan that was kept belongs to another user, so this program must not offer it for
    // following.
    EXPECT_TRUE (backend::OrphanedInstallFollower::findOrphans (store).isEmpty());
}

// Uses two records with the same id to pin down which one each operation acts on: updates search
// from the front, while the move to the history takes the last match.
TEST (StateStoreJobs, RecordsMoveThroughTheirStates)
{
    kestro::test::Sandbox sandbox;
    StateStore store (stateFileIn (sandbox));

    auto first = backend::createJobRecord ("install", 3, "Strings");
    // clone() makes a separate object with the same id and contents, so a change to one record is
    // not visible in the other.
    auto twin = first.clone(); // a second record with the same id
    const auto id = first["jobId"].toString();
    store.addActiveJob (first);
    store.addActiveJob (twin);

    // An unknown id is not an error: the result is void and nothing is created.
    EXPECT_TRUE (store.updateJob ("no-such-id", juce::JSON::parse (R"({"state": "x"})")).isVoid());

    const auto before = first["updatedAt"].toString();
    // A number in place of an object still finds the record and returns a copy of it, but not even
    // the time of the last update changes.
    const auto returned = store.updateJob (id, juce::var (5));
    EXPECT_EQ (returned["jobId"].toString(), id);
    EXPECT_NE (returned.getDynamicObject(), first.getDynamicObject()) << "a copy, not the stored record";
    EXPECT_EQ (returned["updatedAt"].toString(), before) << "fields that are not an object change nothing";
    EXPECT_EQ (first["updatedAt"].toString(), before);

    store.setJobState (id, "installing");
    EXPECT_EQ (first["state"].toString(), "installing") << "the first record with the id changes";
    EXPECT_EQ (twin["state"].toString(), "queued");

    // Failing a job is done in two steps that hit different records here. State and error go to
    // the first match, then the last match gets its completion time and moves. With unique ids
    // both steps mean the same record.
    store.markJobFailed (id, "Boom.");
    // Taken from the store's own document, because a snapshot would hold copies and the comparison
    // of object identity below would fail.
    const auto history = backend::StateStoreAccess::document (store)["jobs"]["history"];
    ASSERT_EQ (history.size(), 1);
    EXPECT_EQ (history[0].getDynamicObject(), twin.getDynamicObject()) << "the last record with the id moves";
    EXPECT_TRUE (twin.hasProperty ("completedAt"));
    EXPECT_EQ (first["state"].toString(), "failed") << "state and error went to the first";
    EXPECT_EQ (first["error"].toString(), "Boom.");

    ASSERT_EQ (store.getActiveJobsForProduct (3).size(), 1);
    EXPECT_EQ (backend::selectCurrentJob (store.getActiveJobsForProduct (3))["state"].toString(), "failed") << "the first record stays";
}

// Guards readers of a snapshot or a product's records against seeing changes made afterwards,
// which requires deep copies and not just a copy of the outer var.
TEST (StateStoreJobs, SnapshotIsNotChangedByLaterUpdates)
{
    kestro::test::Sandbox sandbox;
    StateStore store (stateFileIn (sandbox));
    auto record = backend::createJobRecord ("download", 1, "Pads");
    store.addActiveJob (record);

    const auto copy = store.snapshot();
    const auto productRecords = store.getActiveJobsForProduct (1);
    store.updateJob (record["jobId"].toString(), juce::JSON::parse (R"({"progress": 50.0})"));
    store.markJobCompleted (record["jobId"].toString());

    EXPECT_EQ ((double) copy["jobs"]["active"][0]["progress"], 0.0);
    ASSERT_EQ (productRecords.size(), 1);
    EXPECT_EQ ((double) productRecords[0]["progress"], 0.0);
    EXPECT_FALSE (productRecords[0].hasProperty ("completedAt")) << "a copy, not the record the job thread moves";
    // The record shares its object with the store, so this shows that the update did take effect.
    // Without it, the zeros above could also come from an update that did nothing.
    EXPECT_EQ ((double) record["progress"], 50.0);
}

TEST (StateStoreDownloads, OneEntryPerProductAndOnlyOwnFilesDeleted)
{
    kestro::test::Sandbox sandbox;
    StateStore store (stateFileIn (sandbox));

    const auto downloads = sandbox.root().getChildFile ("home/Downloads");
    const auto outside = sandbox.root().getChildFile ("home/keep.txt");
    const auto inside = downloads.getChildFile ("piano.zip");
    const auto linkToOutside = downloads.getChildFile ("link.zip");
    downloads.createDirectory();
    outside.replaceWithText ("precious");
    inside.replaceWithText ("zip");
    // The link lies inside the download folder but leads out of it, so a check of the path text
    // alone would accept it for deletion.
    outside.createSymbolicLink (linkToOutside, true);

    // Builds a record for product 9; the job id tells later which of several records for that
    // product the store kept.
    auto entry = [] (const juce::String& jobId, const juce::StringArray& paths)
    {
        auto e = juce::JSON::parse (R"({"jobId": "", "productId": 9, "filePaths": []})");
        e.getDynamicObject()->setProperty ("jobId", jobId);
        for (const auto& p : paths)
            e["filePaths"].getArray()->add (p);
        return e;
    };

    // Product 4 is the bystander: its record must survive both deletions of product 9, which is
    // why one entry is expected to remain at the end.
    store.recordDownload (juce::JSON::parse (R"({"jobId": "x", "productId": 4, "filePaths": []})"));
    store.recordDownload (entry ("old", {}));
    // Replaces the "old" record of the same product. The four paths are an ordinary file in the
    // folder, a file outside it, a link inside it, and a relative path.
    store.recordDownload (entry ("new", { inside.getFullPathName(), outside.getFullPathName(), linkToOutside.getFullPathName(), "relative/x" }));

    const auto list = store.snapshot()["downloads"];
    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (list[1]["jobId"].toString(), "new");

    store.deleteDownloads (9, downloads);

    EXPECT_FALSE (inside.exists());
    EXPECT_TRUE (outside.existsAsFile()) << "a listed path outside the download folder is kept";
    EXPECT_TRUE (linkToOutside.isSymbolicLink()) << "links are not followed or removed";
    // The record goes even though some of the files it listed were left in place.
    EXPECT_EQ (store.snapshot()["downloads"].size(), 1);
    EXPECT_EQ (outside.loadFileAsString(), "precious");

    // A record that names its folder is deleted from there, whatever folder is current now;
    // still only inside it.
    const auto earlierFolder = sandbox.root().getChildFile ("home/Earlier");
    const auto earlier = earlierFolder.getChildFile ("organ.zip");
    earlierFolder.createDirectory();
    earlier.replaceWithText ("zip");
    auto named = entry ("named", { earlier.getFullPathName(), outside.getFullPathName() });
    // The folder stored in the record takes precedence over the one passed to deleteDownloads, so
    // a file in an earlier download folder is still found after the setting has changed.
    named.getDynamicObject()->setProperty ("downloadFolder", earlierFolder.getFullPathName());
    store.recordDownload (named);

    // The current folder is passed as before, and it does not contain organ.zip, so the deletion
    // checked below can come from the record's own folder alone.
    store.deleteDownloads (9, downloads);

    EXPECT_FALSE (earlier.exists());
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (store.snapshot()["downloads"].size(), 1);
}

TEST (StateStoreScans, MergeKeepsEarlierIdentityAndReplacesByKey)
{
    kestro::test::Sandbox sandbox;
    StateStore store (stateFileIn (sandbox));

    // A new store has no scan yet, so there is no list of plug-ins to remove from, and this is
    // reported as an error.
    EXPECT_EQ (store.removeInstalledPlugin ("x").getErrorMessage(), "Failed to remove installed plugin - malformed scan results.");

    store.setLatestScan (juce::JSON::parse (R"({"scanId": "s1", "startedAt": "t1", "results": {"plugins": [
        {"format": "VST3", "path": "/b", "identity": {"name": "B"}},
        {"format": "VST3", "path": "/a", "identity": {"name": "A"}}], "errors": ["e1"]}})"));

    // An entry is identified by its format and path together: VST3 at /a replaces the earlier one,
    // VST at /c is new, and the entry with an empty path is left out. The differing scan id and
    // start time are there to show that the first scan's values win.
    store.mergeIntoLatestScan (juce::JSON::parse (R"({"scanId": "s2", "startedAt": "t2", "results": {"plugins": [
        {"format": "VST3", "path": "/a", "identity": {"name": "A2"}},
        {"format": "VST", "path": "/c", "identity": {"name": "C"}},
        {"format": "VST3", "path": "", "identity": {"name": "empty path"}}], "errors": ["e1", "e2"]}})"));

    const auto latest = store.getLatestScan();
    EXPECT_EQ (latest["scanId"].toString(), "s1");
    EXPECT_EQ (latest["startedAt"].toString(), "t1");

    juce::StringArray names;
    for (const auto& p : *latest["results"]["plugins"].getArray())
        names.add (p["identity"]["name"].toString());

    // The order fits each incoming entry being placed at the front: B,A becomes A2,B when /a is
    // replaced, and then C,A2,B.
    EXPECT_EQ (names.joinIntoString (","), "C,A2,B");
    EXPECT_EQ (oneLine (latest["results"]["errors"]), oneLine (juce::JSON::parse (R"(["e1", "e2"])")));

    juce::var after;
    // The plug-in is found by the name in its identity, and the second argument receives the scan
    // as it is after the removal.
    EXPECT_TRUE (store.removeInstalledPlugin ("A2", &after).wasOk());
    EXPECT_EQ (after["results"]["plugins"].size(), 2);
    EXPECT_EQ (latest["results"]["plugins"].size(), 3) << "a copy taken earlier stays as it was";
}

// The first user creates the files under a restrictive umask, then a second user who shares just
// the group loads, changes and saves them.
TEST (StateStoreSave, EveryMemberOfTheGroupCanSave)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to act as a second user";

    kestro::test::Sandbox sandbox;
    // 65534 is the group, new files inherit it.
    const auto file = stateFileInSharedFolder (sandbox, 65534);

    // The first user's usual umask must not decide what the others may do.
    const auto previousMask = ::umask (022);
    {
        // The scope ends before the umask is restored, so the destructor's work is also done under
        // 022. The umask belongs to the whole process, so it must be put back for the tests that
        // follow.
        StateStore first (file);
        ASSERT_TRUE (first.load().wasOk());
    }
    ::umask (previousMask);

    // Creation alone could not give this: 0660 under a umask of 022 becomes 0640, which takes the
    // write bit from the group. The store therefore has to set the mode itself.
    EXPECT_EQ (kestro::platform::FileInfo::of (file.getSiblingFile ("state.kestro.lock")).mode, 0660);

    const auto second = kestro::test::runRoleAsUser65534 ("state-save", { file.getFullPathName(), "12" });
    EXPECT_EQ (second.exitCode, 0) << second.output;

    StateStore reread (file);
    ASSERT_TRUE (reread.load().wasOk());
    EXPECT_EQ (reread.getInstalledLocation (12).getFullPathName(), "/opt/12") << "the second user's save is on disk";
}

TEST (StateStoreSave, OnlyTheGroupCanHoldTheLock)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to act as a second user";

    kestro::test::Sandbox sandbox;
    // The folder's mode lets outsiders enter and read, so the lock file's own mode is all that
    // keeps them from opening it and holding up the members' saves.
    const auto file = stateFileInSharedFolder (sandbox, 0); // 65534 is outside the group
    const auto lockFile = file.getSiblingFile ("state.kestro.lock");

    struct Case
    {
        const char* name;
        std::function<void()> before;
    };

    // The second case starts with a lock file that an outsider owns and that is readable to all.
    // Loading and saving must not simply go on using it as it stands.
    const Case cases[] = {
        { "made by the store", [] {} },
        { "left readable to all by another user", [&lockFile]
          {
              ASSERT_TRUE (lockFile.replaceWithText ({}));
              ASSERT_TRUE (kestro::platform::FileInfo::setMode (lockFile, 0664));
              ASSERT_TRUE (kestro::platform::FileInfo::setOwner (lockFile, 65534, 0));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes the lock file of the previous case so that the setup decides which one the store
        // meets. The state file stays, so the second case loads an existing one.
        lockFile.deleteFile();
        c.before();

        StateStore store (file);
        ASSERT_TRUE (store.load().wasOk());
        ASSERT_TRUE (store.save().wasOk());

        const auto outsider = kestro::test::runRoleAsUser65534 ("state-lock", { lockFile.getFullPathName() });
        // Exactly 1 is expected, the role's answer for a lock it could not take; a child that
        // ended with some other code would not pass as a refusal.
        EXPECT_EQ (outsider.exitCode, 1) << outsider.output;
    }
}

TEST (StateStoreSave, AHeldLockCostsReadersNoWait)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    StateStore store (file);
    ASSERT_TRUE (store.load().wasOk());

    // Another program holds the lock: this save waits for it, but not with the store's lock.
    auto other = std::make_unique<kestro::platform::FileLock> (store.getLockFile(), 0);
    ASSERT_TRUE (other->isLocked());

    // Set by the saving thread and read by this one, hence atomic. The thread uses this flag and
    // the store by reference, so it has to be joined before either goes out of scope.
    std::atomic<bool> saveEnded { false };
    std::thread saver ([&]
                       { store.save(); saveEnded = true; });
    // Gives the saver time to reach its wait for the file lock; otherwise the calls below might
    // run before the save had begun and prove nothing.
    juce::Thread::sleep (200);

    // If the waiting save held the store's own lock, this call would block. The file lock is
    // released further down by this same thread, so the test would then hang and not merely be
    // slow.
    store.setInstalledLocation (4, "/opt/four");
    EXPECT_EQ (store.getInstalledLocation (4).getFullPathName(), "/opt/four");
    EXPECT_FALSE (saveEnded.load()) << "the calls above did not wait for the save";

    other.reset();
    // The file lock has to be released first: the saver cannot finish while it is held, and
    // joining it would wait in vain.
    saver.join();
}

TEST (StateStoreLoad, AnotherProgramHoldingTheLockDelaysNeitherTheLoadNorAClosingSave)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    StateStore store (file);
    int lastingChanges = 0;
    store.onLastingChange = [&]
    { ++lastingChanges; };

    // No load has run yet that could have created the folder, and the lock file needs it to exist.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    auto other = std::make_unique<kestro::platform::FileLock> (store.getLockFile(), 0);
    ASSERT_TRUE (other->isLocked());

    // A first start (no file yet) loads the default document and leaves its save for later.
    const auto loaded = store.load();
    // The held lock is no reason for load to fail: the document is in memory, and just the writing
    // is postponed, announced through the callback, with no file on disk yet.
    EXPECT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    EXPECT_GT (lastingChanges, 0) << "a save is asked for";
    EXPECT_FALSE (file.exists());

    // Closing: saves from now on give up at the limit, and say why.
    store.limitLockWaits (0);
    EXPECT_TRUE (store.save().failed());
    // Lets a caller tell a save that was kept out by another program from one that failed while
    // writing.
    EXPECT_TRUE (store.lastSaveFoundLockHeld());

    other.reset();
    // The same store recovers once the lock is free, and a successful save clears the flag again.
    EXPECT_TRUE (store.save().wasOk());
    EXPECT_FALSE (store.lastSaveFoundLockHeld());
    // The counter is declared after the store and so is destroyed before it. Without this, a
    // callback made from the store's destructor would write to a variable that no longer exists.
    store.onLastingChange = nullptr;
}

// Mixes many runs and plain records in one file, and checks both which records stay active and
// that the settled ones keep their order.
TEST (StateStoreLoad, ManyActiveRecordsSettleInOrderAndOnlyTheLastRunOfAUsersProductStays)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    const auto me = kestro::platform::Identity::effectiveUserId();
    constexpr int nobody = 65534; // another user every machine has
    constexpr int numRecords = 3000;
    juce::StringArray ids;

    {
        StateStore earlier (file);
        ASSERT_TRUE (earlier.load().wasOk());

        // Runs of two products by this user and one by another, among plain records of an
        // earlier run; the last of each user's product is the run that may still go on.
        for (int i = 0; i < numRecords; ++i)
        {
            // Even numbers give installs of products 10 and 12, odd ones downloads of 11 and 13.
            // The downloads are there to be settled between the installs.
            auto record = backend::createJobRecord (i % 2 == 0 ? "install" : "download", 10 + i % 4, "P");
            auto* object = record.getDynamicObject();

            if (i % 2 == 0)
            {
                object->setProperty ("state", "installing");
                object->setProperty ("runKey", record["jobId"].toString() + ".1");
                // Product 12 changes hands in the middle: up to record 1498 it is this user's,
                // from record 1502 on the other user's. Product 10 stays with this user
                // throughout, its last record being 2996.
                object->setProperty ("userId", i % 4 == 2 && i > numRecords / 2 ? nobody : me);
            }

            earlier.addActiveJob (record);
            ids.add (record["jobId"].toString());
        }
    }

    StateStore store (file);
    ASSERT_TRUE (store.load().wasOk());
    const auto state = store.snapshot();
    // Three records are expected to stay: 1498, this user's last of product 12; 2996, the last of
    // product 10; and 2998, the other user's last of product 12. The remaining 2997 go to the
    // history.
    juce::StringArray kept, settled;

    for (const auto& record : *state["jobs"]["active"].getArray())
        kept.add (record["jobId"].toString());

    for (const auto& record : *state["jobs"]["history"].getArray())
        settled.add (record["jobId"].toString());

    // Product 10: this user's last; product 12: this user's last in the first half, the other
    // user's last in the second.
    EXPECT_EQ (kept, juce::StringArray (ids[numRecords / 2 - 2], ids[numRecords - 4], ids[numRecords - 2]));

    juce::StringArray expectedSettled;

    // The expected order is that of creation with the kept ids left out, so a settled list that
    // was reversed or grouped by product would not match.
    for (const auto& id : ids)
        if (! kept.contains (id))
            expectedSettled.add (id);

    EXPECT_EQ (settled, expectedSettled) << "in the order they were made";
    EXPECT_EQ (state["jobs"]["history"][0]["error"].toString(), "Interrupted.");
}

TEST (StateStoreProducts, AnAdoptedCatalogKeepsEveryLocationTheStoreHolds)
{
    // The store holds 1 at /opt/one and 2 at /opt/two; the catalog of 1, 2 and 3 is made with
    // those locations, then something changes a location before it is adopted.
    struct Case
    {
        // meanwhile runs after the catalog has been made and before it is adopted, when its
        // locations can go out of date. An empty part in expected stands for a product without a
        // location.
        const char* name;
        std::function<void (StateStore&)> meanwhile;
        const char* expected; // the locations of 1, 2, 3
    };

    const Case cases[] = {
        { "nothing", [] (StateStore&) {}, "/opt/one|/opt/two|" },
        { "a location recorded", [] (StateStore& s)
          { s.setInstalledLocation (3, "/opt/three"); },
          "/opt/one|/opt/two|/opt/three" },
        { "a location cleared", [] (StateStore& s)
          { s.clearInstalledLocation (1); },
          "|/opt/two|" },
        { "another list with its own locations", [] (StateStore& s)
          { s.setProducts (juce::JSON::parse (R"({"products": [{"id": 2, "installed_location": "/opt/elsewhere"}]})")); },
          "|/opt/elsewhere|" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        StateStore store (stateFileIn (sandbox));
        ASSERT_TRUE (store.load().wasOk());
        store.setInstalledLocation (1, "/opt/one");
        store.setInstalledLocation (2, "/opt/two");

        // Marks the state of the locations that the catalog below was made from. Handing it over
        // later lets the store tell whether the catalog's locations are still current.
        const auto madeAt = store.getLocationsVersion();
        auto catalog = juce::JSON::parse (R"({"products": [
            {"id": 1, "title": "One", "installed_location": "/opt/one"},
            {"id": 2, "title": "Two", "installed_location": "/opt/two"},
            {"id": 3, "title": "Three", "installed_location": ""}]})");
        // In the "cleared" case, for example, the catalog still says /opt/one for product 1 while
        // the store has no location for it, and the store must win.
        c.meanwhile (store);
        // Read after the change, so the check below concerns adoptCatalog alone and not the change
        // made in between.
        const auto before = store.getLocationsVersion();
        store.adoptCatalog (catalog, madeAt);

        EXPECT_EQ (store.getLocationsVersion(), before) << "adopting changes no location";
        const auto products = store.snapshot()["products"];
        // The products themselves come from the catalog, even where the store had a shorter list
        // in the meantime; just the locations are the store's.
        ASSERT_EQ (products.size(), 3);
        EXPECT_EQ (products[2]["title"].toString(), "Three");
        juce::StringArray locations;

        // A product without a location yields an empty path, which keeps its place between the
        // bars.
        for (int id = 1; id <= 3; ++id)
            locations.add (store.getInstalledLocation (id).getFullPathName());

        EXPECT_EQ (locations.joinIntoString ("|"), c.expected);
    }

    kestro::test::Sandbox sandbox;
    StateStore store (stateFileIn (sandbox));
    ASSERT_TRUE (store.load().wasOk());
    store.setInstalledLocation (1, "/opt/one");
    // An empty list is treated as no news, not as the removal of all products; otherwise the
    // recorded location would be lost with its product.
    store.adoptCatalog (juce::JSON::parse (R"({"products": []})"), store.getLocationsVersion());
    EXPECT_EQ (store.getInstalledLocation (1).getFullPathName(), "/opt/one") << "an empty catalog changes nothing";
}

/** The counter of the last save the child reported as complete; 0 for none. */
static int lastReportedSave (const juce::String& output)
{
    // Lines that are not purely digits are skipped, so other output of the child does not disturb
    // the count. The last number found is the result, so "1", "2", "3" on separate lines give 3.
    int last = 0;

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            last = line.getIntValue();

    return last;
}

// Kills a process that saves in a loop at random moments; sixteen seeds of 13 rounds each.
class StateStoreKill : public ::testing::TestWithParam<int>
{
};

// Checks after each kill that the file decodes and is no older than the last save the child
// reported, and that the backup decodes too. The file is carried from round to round, so damage or
// a loss in one round would also affect the next.
TEST_P (StateStoreKill, SigkillDuringSavesNeverLosesACompletedSave)
{
    kestro::test::Sandbox sandbox;
    const auto file = stateFileIn (sandbox);
    const auto saver = juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-state-saver");
    // The delays depend on the test parameter alone, so a failing seed can be run again with the
    // same waits, though the exact moment of the kill still varies with the machine.
    juce::Random random (GetParam());
    int lastCompleted = 0;

    for (int round = 0; round < 13; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));

        kestro::test::Subprocess child;
        kestro::test::Subprocess::Options options;
        options.arguments = { saver.getFullPathName(), file.getFullPathName() };
        options.outputFile = sandbox.root().getChildFile ("saver-" + juce::String (round) + ".out");
        ASSERT_TRUE (child.start (options).wasOk());

        // Wait for the first completed save, then kill at a random later moment.
        while (lastReportedSave (child.readOutput()) == 0 && child.isRunning())
            juce::Thread::sleep (1);

        // The loop above also ends when the child stops by itself, so this tells a child that
        // saved from one that failed to.
        ASSERT_GT (lastReportedSave (child.readOutput()), 0) << "child ended before saving";

        // Adds 0 to 24 ms, so that the kills fall at different points within a save.
        juce::Thread::sleep (random.nextInt (25));
        child.signalGroup (9);
        // The file must not be examined before the child has ended, as it could still be writing.
        ASSERT_TRUE (child.waitForExit (10000));
        EXPECT_TRUE (child.wasKilledBySignal());
        const auto output = child.readOutput();

        const int reported = lastReportedSave (output);
        // Each child continues counting from what the file held, so a smaller number than before
        // would mean that it started from an older state.
        ASSERT_GE (reported, lastCompleted);
        lastCompleted = reported;

        const auto current = decodeStateFile (file);
        ASSERT_TRUE (current.isObject()) << "state file does not decode";
        // The file may be ahead of the report: a child killed between finishing save 42 and
        // printing it has reported 41 while the file holds 42. Hence the lower bound here, and
        // hence the next round has to start from the file's value.
        const int saved = current["counter"];
        ASSERT_GE (saved, lastCompleted) << "state file older than the last completed save";
        lastCompleted = saved;

        const auto backup = decodeStateFile (juce::File (file.getFullPathName() + ".bak"));
        ASSERT_TRUE (backup.isObject()) << "backup does not decode";
        // After the reported save 41 the file holds 41 and the backup 40, which is the oldest it
        // may be. A later save that got part of the way can have moved the backup forward, but not
        // past the file.
        ASSERT_GE ((int) backup["counter"], reported - 1);
        ASSERT_LE ((int) backup["counter"], saved);
    }

    // The last state is also read by the store itself, which must accept it directly, without
    // keeping a corrupt copy or falling back.
    StateStore store (file);
    EXPECT_TRUE (store.load().wasOk());
    EXPECT_FALSE (store.getCorruptFile().exists());
    EXPECT_EQ ((int) store.snapshot()["counter"], lastCompleted);
}

// The end of the range is excluded, so the seeds are 1 to 16.
INSTANTIATE_TEST_SUITE_P (Seeds, StateStoreKill, ::testing::Range (1, 17));
