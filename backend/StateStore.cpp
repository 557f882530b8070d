#include "backend/StateStore.h"

#include "backend/JobOwner.h"
#include "backend/JobRecord.h"
#include "backend/StateIds.h"
#include "platform/AtomicFile.h"
#include "platform/FileAppend.h"
#include "platform/FileInfo.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/RegularFile.h"
#include "shared/CompressedValueTree.h"
#include "shared/JsonChecker.h"
#include "shared/JsonWriter.h"
#include "shared/ParallelDeflate.h"
#include "shared/PipeProtocol.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <zlib.h>

namespace backend
{
namespace ids = StateIds;

namespace
{
    // The state folder is shared by the group that may use the installer.
    constexpr int stateFileMode = 0664;

    // Only who may write the lock file can hold it, so it is closed to accounts outside the group.
    constexpr int lockFileMode = 0660;

    // The history holds at most this many records, about 5 MB of text, far inside what a load
    // reads (a record is about 500 bytes of text, so the text bound is near 130,000). Past it,
    // the oldest go down to nine tenths, so most saves only append (which the writer and the
    // compressor reuse best) instead of shifting the whole history by one.
    constexpr int maxHistoryRecords = 10000;
    constexpr int trimmedHistoryRecords = maxHistoryRecords / 10 * 9;

    // A program has at most a couple of jobs of one product at a time (a download, the install
    // queued after it); past a few, records of one user's product are planted, not work.
    constexpr int maxActiveRecordsPerUserProduct = 4;

    // Users are looked up one by one up to this many; a longer list of them (made up, as a
    // member of the group can plant them) is checked against the database's own list.
    constexpr int maxUserLookups = 64;

    // The state folder is writable by the whole group, so what is read from it is bounded. A state
    // of 5,000 history records and a 1,000-plug-in scan is about 4 MB of text and 0.4 MB on disk.
    constexpr size_t maxStateFileBytes = 16 * 1024 * 1024;
    constexpr size_t maxStateTextBytes = 64 * 1024 * 1024;

    /** What JUCE's parser is given: one object; it recurses once per nesting level, and the
        store's own documents nest 7 deep. */
    kestro::JsonChecker::Rules stateTextRules()
    {
        kestro::JsonChecker::Rules rules;
        rules.maxDepth = 64;
        rules.requireObject = true;
        return rules;
    }

    /** The zlib stream of the text's bytes and one zero byte. */
    juce::MemoryBlock compressUtf8 (const char* text, size_t size)
    {
        juce::MemoryOutputStream out;

        {
            juce::GZIPCompressorOutputStream zip (out);
            zip.write (text, size);
            zip.writeByte (0);
            zip.flush();
        }

        return out.getMemoryBlock();
    }

    /** The document in a state file's bytes; void for anything that is not a JSON object within
        the bounds (including a damaged zlib stream). */
    juce::var parseStateBytes (const juce::MemoryBlock& raw)
    {
        juce::MemoryBlock inflated;

        if (! kestro::CompressedValueTree::inflate (raw.getData(), raw.getSize(), inflated, maxStateTextBytes))
            return {};

        // The text ends at the terminating zero byte, or at the end when there is none.
        const auto* bytes = static_cast<const char*> (inflated.getData());
        const auto length = (size_t) (std::find (bytes, bytes + inflated.getSize(), '\0') - bytes);

        // Exactly one JSON object within the bounds (strict UTF-8 included), before JUCE parses it.
        static const auto rules = stateTextRules();

        return kestro::JsonChecker::parse (bytes, length, rules);
    }

    juce::File sibling (const juce::File& f, const char* suffix)
    {
        return juce::File (f.getFullPathName() + suffix);
    }

    juce::var newObject()
    {
        return juce::var (new juce::DynamicObject());
    }

    juce::var newArray()
    {
        return juce::var (juce::Array<juce::var>());
    }

    /** This machine's plug-in folders; "~/" stays in the text and is expanded at scan time, so one
        state file serves every user. A sandbox has its own single folder per kind. */
    juce::var defaultScanRoots (kestro::platform::FolderKind kind, std::initializer_list<const char*> machineRoots)
    {
        juce::Array<juce::var> roots;

        if (kestro::platform::Folders::isSandboxed())
        {
            for (const auto& root : kestro::platform::pluginRoots (kind))
                roots.add (root.getFullPathName());
        }
        else
        {
            for (auto* root : machineRoots)
                roots.add (juce::String (root));
        }

        return roots;
    }

    /** The object stored under name, replacing a missing or non-object value with a new one. */
    juce::var objectProperty (const juce::var& owner, const juce::Identifier& name)
    {
        auto* object = owner.getDynamicObject();
        jassert (object != nullptr);

        if (! object->getProperty (name).isObject() || object->getProperty (name).getDynamicObject() == nullptr)
            object->setProperty (name, newObject());

        return object->getProperty (name);
    }

    /** The array stored under name, replacing a missing or non-array value with a new one. */
    juce::Array<juce::var>* arrayProperty (const juce::var& owner, const juce::Identifier& name)
    {
        auto* object = owner.getDynamicObject();
        jassert (object != nullptr);

        if (! object->getProperty (name).isArray())
            object->setProperty (name, newArray());

        return object->getProperty (name).getArray();
    }

    /** The array stored under name, or null when it is missing or not an array. */
    juce::Array<juce::var>* existingArray (const juce::var& owner, const juce::Identifier& name)
    {
        if (auto* object = owner.getDynamicObject())
            if (object->hasProperty (name))
                return object->getProperty (name).getArray();

        return nullptr;
    }

    bool isPlainObject (const juce::var& v)
    {
        return v.getDynamicObject() != nullptr;
    }

    bool hasProperty (const juce::var& v, const juce::Identifier& name)
    {
        auto* object = v.getDynamicObject();
        return object != nullptr && object->hasProperty (name);
    }

    /** An install record whose installer run the service may know of, with the user whose
        program started it. */
    bool isFollowableRun (const juce::var& record)
    {
        const auto state = record[ids::state].toString();
        const auto user = record[ids::userId];
        return record[ids::type].toString() == "install" && record[ids::runKey].isString() && (user.isInt() || user.isInt64())
               && installer::isValidRunKey (record[ids::runKey].toString())
               && (state == JobStates::installing || state == JobStates::cancelling);
    }

    juce::Array<juce::var>* activeJobs (const juce::var& document)
    {
        if (! isPlainObject (document) || ! hasProperty (document, ids::jobs))
            return nullptr;

        return existingArray (document[ids::jobs], ids::active);
    }

    /** Calls f (key, entry) for each object in the document's list that has the key. */
    template <typename Function>
    void forEachKeyed (const juce::var& document, const juce::Identifier& list, const juce::Identifier& key, Function&& f)
    {
        if (auto* entries = existingArray (document, list))
            for (const auto& entry : *entries)
                if (isPlainObject (entry) && hasProperty (entry, key))
                    f ((int) entry[key], entry);
    }

    template <typename Function>
    void forEachDownload (const juce::var& document, Function&& f)
    {
        forEachKeyed (document, ids::downloads, ids::productId, f);
    }

    /** Every product's installed location text by id; the first entry of an id counts. */
    template <typename Map>
    Map installedLocationsOf (const juce::var& document)
    {
        Map locations;

        if constexpr (requires { locations.reserve (0); })
            if (auto* entries = existingArray (document, ids::products))
                locations.reserve ((size_t) entries->size());

        forEachKeyed (document, ids::products, ids::id, [&locations] (int productId, const juce::var& entry)
                      { locations.emplace (productId, entry[ids::installedLocation].toString()); });
        return locations;
    }

    juce::String scanStampOf (const juce::var& document)
    {
        return isPlainObject (document[ids::scans]) ? document[ids::scans][ids::lastUpdatedAt].toString() : juce::String();
    }
} // namespace

/** What this program last read from or wrote to the file, so a save can tell what another
    program wrote since. Records are keyed: downloads and installed locations by product, the
    latest scan by its time stamp (job records by id need no memory: the history only grows). */
struct StateStore::OnDisk
{
    kestro::platform::RegularFile::Identity identity; // unknown: the file on disk did not parse
    std::map<int, std::string> downloads; // record text by product id
    std::map<int, juce::String> locations; // installed location by product id
    juce::String scanStamp;

    static OnDisk of (const juce::var& document)
    {
        OnDisk seen;

        forEachDownload (document, [&seen] (int productId, const juce::var& entry)
                         {
                             auto& text = seen.downloads[productId];
                             text.clear();
                             kestro::JsonWriter::append (text, entry); });
        seen.locations = installedLocationsOf<std::map<int, juce::String>> (document);
        seen.scanStamp = scanStampOf (document);
        return seen;
    }
};

//==============================================================================
StateStore::StateStore (const juce::File& stateFile)
    : file (stateFile),
      state (createDefaultState()),
      onDisk (std::make_unique<OnDisk>()),
      textWriter (std::make_unique<kestro::JsonWriter>()),
      compressor (std::make_unique<kestro::ParallelDeflate> (Z_DEFAULT_COMPRESSION))
{
}

StateStore::~StateStore()
{
    save();
}

juce::var StateStore::createDefaultState()
{
    auto document = newObject();
    auto* root = document.getDynamicObject();
    root->setProperty (ids::schemaVersion, "1.0");

    auto scanRoots = newObject();
    scanRoots.getDynamicObject()->setProperty (ids::vst3, defaultScanRoots (kestro::platform::FolderKind::vst3, { "~/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3" }));
    scanRoots.getDynamicObject()->setProperty (ids::vst2, defaultScanRoots (kestro::platform::FolderKind::vst2, { "~/.vst", "/usr/lib/vst", "/usr/local/lib/vst" }));
    scanRoots.getDynamicObject()->setProperty (ids::aax, juce::var (juce::Array<juce::var>()));

    auto settings = newObject();
    settings.getDynamicObject()->setProperty (ids::scanRoots, scanRoots);
    root->setProperty (ids::settings, settings);

    auto scans = newObject();
    scans.getDynamicObject()->setProperty (ids::latest, juce::var());
    scans.getDynamicObject()->setProperty (ids::lastUpdatedAt, juce::var());
    root->setProperty (ids::scans, scans);

    auto logs = newObject();
    logs.getDynamicObject()->setProperty (ids::recent, newArray());
    root->setProperty (ids::logs, logs);

    auto jobs = newObject();
    jobs.getDynamicObject()->setProperty (ids::active, newArray());
    jobs.getDynamicObject()->setProperty (ids::history, newArray());
    root->setProperty (ids::jobs, jobs);

    root->setProperty (ids::downloads, newArray());
    root->setProperty (ids::products, newArray());
    return document;
}

juce::File StateStore::getBackupFile() const { return sibling (file, ".bak"); }
juce::File StateStore::getCorruptFile() const { return sibling (file, ".corrupt"); }
juce::File StateStore::getTempFile() const { return sibling (file, ".tmp"); }
juce::File StateStore::getLockFile() const { return sibling (file, ".lock"); }

void StateStore::replaceNonObjectDocument()
{
    if (! isPlainObject (state))
        state = createDefaultState();
}

void StateStore::noteLastingChange() const
{
    if (onLastingChange)
        onLastingChange();
}

//==============================================================================
namespace
{
    /** A state file as read: the document when it parsed. */
    struct ReadState
    {
        kestro::platform::RegularFile::Result file;
        juce::MemoryBlock raw;
        juce::var document;

        bool parsed() const { return isPlainObject (document); }
    };

    ReadState readState (const juce::File& f)
    {
        ReadState read;
        read.file = kestro::platform::RegularFile::read (f, maxStateFileBytes, read.raw);

        if (read.file.outcome == kestro::platform::RegularFile::Outcome::read)
            read.document = parseStateBytes (read.raw);

        return read;
    }

    /** Keeps an unreadable state file's content for support, away from the state file's name.
        Only a regular file's bytes are kept, never more widely readable than the file was; a
        link, FIFO or other entry is removed (never followed), a folder moved aside. */
    void setAside (const juce::File& stateFile, const juce::File& corrupt, const ReadState& read)
    {
        using Outcome = kestro::platform::RegularFile::Outcome;
        const auto kind = kestro::platform::FileInfo::of (corrupt);

        if (kind.exists && ! kind.isFolder)
            corrupt.deleteFile();

        switch (read.file.outcome)
        {
            case Outcome::read:
                kestro::platform::replaceFileAtomically (corrupt, read.raw, read.file.mode & stateFileMode);
                return;
            case Outcome::tooLarge:
                // Moved whole instead of copied through memory; it keeps its own mode.
                kestro::platform::FileAppend::rename (stateFile, corrupt);
                return;
            case Outcome::notRegular:
                if (kestro::platform::FileInfo::of (stateFile).isFolder)
                    kestro::platform::FileAppend::rename (stateFile, corrupt);
                else
                    kestro::platform::FileInfo::removeName (stateFile);
                return;
            case Outcome::missing:
            case Outcome::failed:
                return;
        }
    }
} // namespace

void StateStore::adopt (const juce::var& document, const kestro::platform::RegularFile::Identity& identity)
{
    state = document;
    ++locationsVersion;
    trimHistory();
    *onDisk = OnDisk::of (state);
    onDisk->identity = identity;
}

juce::Result StateStore::load()
{
    using Outcome = kestro::platform::RegularFile::Outcome;

    // No save runs meanwhile; the files are read and set aside without the store's lock.
    const juce::ScopedLock oneSave (saveLock);
    const auto read = readState (file);
    const bool damaged = ! read.parsed() && read.file.outcome != Outcome::missing && read.file.outcome != Outcome::failed;
    ReadState backup;

    if (damaged)
    {
        // Kept for support; failing to keep it does not stop the store from starting.
        setAside (file, getCorruptFile(), read);
        // The file the last good save replaced.
        backup = readState (getBackupFile());
    }

    auto result = juce::Result::ok();

    {
        const juce::ScopedLock sl (lock);

        // The screens may register jobs before the load (on the job thread) has finished: those
        // records belong to this run and stay active in whatever document the load ends with.
        const auto registered = activeJobs (state) != nullptr ? *activeJobs (state) : juce::Array<juce::var>();
        readFailed = read.file.outcome == Outcome::failed;

        // Never save defaults over a file we could not read.
        if (readFailed)
            return juce::Result::fail ("Failed to read file: " + read.file.error);

        if (read.parsed() || backup.parsed())
        {
            // The damaged file never becomes a backup: its identity stays unknown, so the save
            // below makes none of it.
            adopt (read.parsed() ? read.document : backup.document, read.parsed() ? read.file.identity : kestro::platform::RegularFile::Identity());
            settleLeftWork();
        }
        else
        {
            adopt (createDefaultState(), {});

            if (damaged)
                result = juce::Result::fail ("The state file could not be read and has no readable backup; "
                                             "started from an empty state (the file is kept as "
                                             + getCorruptFile().getFullPathName() + ")");
        }

        for (const auto& record : registered)
            addActiveJob (record);

        if (read.parsed())
            return result;
    }

    // Another program's save may hold the lock for long: the document is loaded all the same,
    // and the saving thread writes it once the lock is free.
    const auto saved = save (0);

    if (saved.failed() && lastSaveFoundLockHeld())
    {
        noteLastingChange();
        return result;
    }

    return result.failed() ? result : saved;
}

void StateStore::settleLeftWork()
{
    auto* active = activeJobs (state);

    if (active == nullptr)
        return;

    // A record of a user the machine doesn't have is nobody's work. (The users are sorted first:
    // a set made of a sorted list costs little, however many made-up users it has.)
    std::vector<int> userIds;
    userIds.reserve ((size_t) active->size());

    for (const auto& record : *active)
        if (const auto user = JobOwner::userOf (record))
            userIds.push_back (*user);

    std::sort (userIds.begin(), userIds.end());
    const auto existing = kestro::platform::Identity::existingUsers ({ userIds.begin(), std::unique (userIds.begin(), userIds.end()) }, maxUserLookups);
    const auto me = kestro::platform::Identity::effectiveUserId();
    std::vector<bool> nobodys ((size_t) active->size(), false);
    std::unordered_set<const juce::DynamicObject*> kept, orphans;
    std::map<std::pair<int, int>, int> keptPerUserProduct;
    std::set<std::pair<int, int>> runsKept;

    // Newest first: the last records added of a user's product are those its program can still
    // be running.
    for (int i = active->size(); --i >= 0;)
    {
        const auto& record = active->getReference (i);
        auto* object = record.getDynamicObject();
        const auto user = JobOwner::userOf (record);

        if (object == nullptr)
            continue;

        if (user.has_value() && existing.count (*user) == 0)
        {
            nobodys[(size_t) i] = true;
            continue;
        }

        const std::pair<int, int> userProduct { user.value_or (-1), (int) record[ids::productId] };

        // Another copy of this program runs it and goes on changing it. (A record of this very
        // program found here was left by an earlier store of it: a program loads once, before
        // its first job.)
        if (JobOwner::isOtherProgramRunning (record))
        {
            if (++keptPerUserProduct[userProduct] <= maxActiveRecordsPerUserProduct)
                kept.insert (object);

            continue;
        }

        // An install whose installer the service may still run stays, marked, until its user's
        // program has asked. A user's program runs one install of a product at a time, so of
        // several such records only the last one added can be that run.
        if (isFollowableRun (record) && runsKept.insert (userProduct).second)
        {
            kept.insert (object);
            orphans.insert (object);
        }
    }

    // Freed by the saving thread, which primes the store after the load, not on the way to
    // the catalog.
    const bool dropped = std::find (nobodys.begin(), nobodys.end(), true) != nobodys.end();

    if (dropped)
    {
        juce::Array<juce::var> left;

        for (int i = 0; i < active->size(); ++i)
            (nobodys[(size_t) i] ? leftToFree : left).add (std::move (active->getReference (i)));

        active->swapWith (left);
    }

    settleActiveJobs (JobStates::failed, "Interrupted.", [&kept] (const juce::var& record)
                      { return kept.count (record.getDynamicObject()) == 0; });

    bool adopted = false;

    for (const auto& record : *active)
    {
        if (orphans.count (record.getDynamicObject()) == 0)
            continue;

        record.getDynamicObject()->setProperty (ids::orphaned, true);

        // This user's orphans are this program's to follow from now on: a second program
        // started meanwhile leaves them to it.
        if (JobOwner::userOf (record) == me)
        {
            JobOwner::adoptForThisProgram (record);
            adopted = true;
        }
    }

    trimHistory();

    if (adopted || dropped)
        noteLastingChange();
}

void StateStore::takeInOthersWork (const juce::var& disk, const std::set<juce::String>& endedHere)
{
    auto* ours = arrayProperty (objectProperty (state, ids::jobs), ids::active);
    const auto* theirs = activeJobs (disk);

    // This program's records are its own to change; what every other program's became is what
    // the file holds now, their new ones included, bound as a load binds them.
    juce::Array<juce::var> merged;
    std::set<juce::String> held;

    for (const auto& record : *ours)
    {
        if (! isPlainObject (record) || JobOwner::isThisProgram (record))
        {
            merged.add (record);
            held.insert (record[ids::jobId].toString());
        }
    }

    const auto isNew = [&] (const juce::var& record)
    {
        const auto id = record[ids::jobId].toString();
        return isPlainObject (record) && ! JobOwner::isThisProgram (record) && held.count (id) == 0 && endedHere.count (id) == 0;
    };

    std::set<int> users;

    if (theirs != nullptr)
        for (const auto& record : *theirs)
            if (const auto user = JobOwner::userOf (record); user.has_value() && isNew (record))
                users.insert (*user);

    const auto existing = kestro::platform::Identity::existingUsers (users, maxUserLookups);
    std::map<std::pair<int, int>, int> perUserProduct;

    if (theirs != nullptr)
    {
        for (const auto& record : *theirs)
        {
            const auto user = JobOwner::userOf (record);

            if (! isNew (record) || (user.has_value() && existing.count (*user) == 0)
                || ++perUserProduct[{ user.value_or (-1), (int) record[ids::productId] }] > maxActiveRecordsPerUserProduct)
                continue;

            merged.add (record);
        }
    }

    ours->swapWith (merged);
}

void StateStore::freeLeftovers()
{
    juce::Array<juce::var> records;

    {
        const juce::ScopedLock sl (lock);
        records.swapWith (leftToFree);
    }

    // freed here, outside the lock
}

void StateStore::limitLockWaits (int fromNowMs)
{
    lockWaitLimit = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, fromNowMs));
}

void StateStore::trimHistory()
{
    if (! isPlainObject (state) || ! isPlainObject (state[ids::jobs]))
        return;

    if (auto* history = existingArray (state[ids::jobs], ids::history); history != nullptr && history->size() > maxHistoryRecords)
        history->removeRange (0, history->size() - trimmedHistoryRecords);
}

void StateStore::takeIn (const juce::var& disk)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();
    const auto& base = *onDisk;

    // Job records: what this program ended stays as it ended it; the active ones are taken in
    // first, so what another program ended since leaves them for the history.
    std::set<juce::String> known;
    auto* history = arrayProperty (objectProperty (state, ids::jobs), ids::history);

    for (const auto& record : *history)
        known.insert (record[ids::jobId].toString());

    takeInOthersWork (disk, known);

    // What the other program finished joins the history, in order of completion.
    if (auto* theirs = isPlainObject (disk[ids::jobs]) ? existingArray (disk[ids::jobs], ids::history) : nullptr)
    {
        if (const auto* active = activeJobs (state))
            for (const auto& record : *active)
                known.insert (record[ids::jobId].toString());

        const auto before = history->size();

        for (const auto& record : *theirs)
            if (isPlainObject (record) && known.insert (record[ids::jobId].toString()).second)
                history->add (record);

        if (history->size() > before)
        {
            std::stable_sort (history->begin(), history->end(), [] (const juce::var& a, const juce::var& b)
                              { return a[ids::completedAt].toString() < b[ids::completedAt].toString(); });
        }
    }

    // Keyed records: what the other program changed since this one read or wrote the file is
    // taken, unless this one changed the same record too.
    const auto theirs = OnDisk::of (disk);
    const auto ours = OnDisk::of (state);
    const auto otherChanged = [] (const auto& theirMap, const auto& baseMap, const auto& ourMap, int key)
    {
        const auto text = [key] (const auto& map) -> std::optional<juce::String>
        {
            if (const auto it = map.find (key); it != map.end())
                return it->second;
            return std::nullopt;
        };

        return text (theirMap) != text (baseMap) && text (ourMap) == text (baseMap);
    };

    std::set<int> keys;

    for (const auto* map : { &theirs.downloads, &base.downloads })
        for (const auto& entry : *map)
            keys.insert (entry.first);

    for (const auto productId : keys)
    {
        if (! otherChanged (theirs.downloads, base.downloads, ours.downloads, productId))
            continue;

        auto* list = arrayProperty (state, ids::downloads);

        for (int i = list->size(); --i >= 0;)
            if (isPlainObject (list->getReference (i)) && (int) list->getReference (i)[ids::productId] == productId)
                list->remove (i);

        forEachDownload (disk, [list, productId] (int id, const juce::var& entry)
                         {
            if (id == productId)
                list->add (entry); });
    }

    for (const auto& [productId, location] : theirs.locations)
    {
        if (otherChanged (theirs.locations, base.locations, ours.locations, productId))
            setLocation (productId, location);
    }

    if (theirs.scanStamp != base.scanStamp && ours.scanStamp == base.scanStamp && isPlainObject (disk[ids::scans]))
        state.getDynamicObject()->setProperty (ids::scans, disk[ids::scans]);
}

juce::Result StateStore::save (int lockWaitMs)
{
    // One save at a time; taken before the store's lock, never while holding it.
    const juce::ScopedLock oneSave (saveLock);
    lockHeldAtLastSave = false;
    freeLeftovers();

    if (const auto limit = lockWaitLimit.load(); limit != 0)
        lockWaitMs = juce::jlimit (0, juce::jmax (0, lockWaitMs), (int) (limit - juce::jmin (limit, juce::Time::getMillisecondCounter())));

    {
        const juce::ScopedLock sl (lock);

        if (readFailed)
            return juce::Result::fail ("Failed to read file: " + file.getFullPathName());
    }

    if (auto r = ensureParentDirectory (file); r.failed())
        return r;

    // Another program may hold this for as long as it likes: the store's lock is not held while
    // waiting, so the threads that record progress never wait for the disk or another program.
    const kestro::platform::FileLock processLock (getLockFile(), lockWaitMs, lockFileMode);

    if (! processLock.isLocked())
    {
        lockHeldAtLastSave = processLock.wasBusy();
        return juce::Result::fail ("State not saved: " + processLock.getError());
    }

    // What another program saved since this one last read or wrote the file joins the document.
    // A file that does not parse is not made the backup.
    bool fileParses = false;
    const auto onDiskNow = kestro::platform::RegularFile::identityOf (file);

    if (onDiskNow.isKnown() && onDiskNow == onDisk->identity)
    {
        fileParses = true;
    }
    else if (onDiskNow.isKnown())
    {
        const auto read = readState (file);

        if (read.parsed())
        {
            takeIn (read.document);
            fileParses = true;
        }
    }

    // The same text as JUCE's writer makes and its zero byte (kept past the string's end), as one
    // zlib stream. A long history makes megabytes of text that hardly change between saves: the
    // writer reuses the text of elements that still hold the same values, and the compressor the
    // pieces of the last stream whose bytes the new text still has, so a save costs about what
    // changed. Both keep what they need from one save to the next, always in pairs. Only the
    // text is made under the store's lock.
    OnDisk written;
    const std::string* textPointer = nullptr;

    {
        const juce::ScopedLock sl (lock);
        trimHistory();
        textPointer = &textWriter->write (state);
        written = OnDisk::of (state);
        primed = true;
    }

    const auto& text = *textPointer;

    if (text.size() + 1 > maxStateTextBytes)
        return juce::Result::fail ("State not saved: its text would be larger than a load reads");

    auto data = compressor->compressReusing (text.data(), text.size() + 1, textWriter->getSharedRuns());

    if (data.isEmpty())
        data = compressUtf8 (text.data(), text.size());

    if (data.getSize() > maxStateFileBytes)
        return juce::Result::fail ("State not saved: the file would be larger than a load reads");

    const auto result = replaceFileAtomically (file, data, fileParses);

    if (result.wasOk())
    {
        written.identity = kestro::platform::RegularFile::identityOf (file);
        *onDisk = std::move (written);
    }

    return result;
}

void StateStore::prime()
{
    // The writer and the compressor belong to whoever holds the save lock; as in a save, only the
    // text is made under the store's lock, so the threads recording progress (and the window)
    // wait for the writing of a large catalog's state, not for its compression too.
    const juce::ScopedLock oneSave (saveLock);

    freeLeftovers();

    // Twice: the first pass does a cold save's work; the second reuses all of it and leaves the
    // writer's two texts and element lists allocated and touched as a save leaves them, so the
    // first save does not fault megabytes of fresh pages in (which costs more than the save).
    for (int pass = 0; pass < 2; ++pass)
    {
        const std::string* text = nullptr;

        {
            const juce::ScopedLock sl (lock);

            if (readFailed || primed)
                return;

            text = &textWriter->write (state);
        }

        compressor->compressReusing (text->data(), text->size() + 1, textWriter->getSharedRuns());
    }

    const juce::ScopedLock sl (lock);
    primed = true;
}

bool StateStore::isPrimed() const
{
    const juce::ScopedLock sl (lock);
    return primed;
}

juce::var StateStore::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return state.clone();
}

//==============================================================================
void StateStore::setProducts (const juce::var& source)
{
    adoptProducts (source.clone());
}

void StateStore::adoptProducts (juce::var source)
{
    auto* list = isPlainObject (source) ? source[ids::products].getArray() : nullptr;

    if (list == nullptr || list->isEmpty())
        return;

    {
        const juce::ScopedLock sl (lock);
        replaceNonObjectDocument();
        arrayProperty (state, ids::products)->swapWith (*list);
        ++locationsVersion;
    }

    // the replaced entries are freed with the source, outside the lock
}

void StateStore::adoptCatalog (juce::var source, std::uint64_t madeAtVersion)
{
    auto* list = isPlainObject (source) ? source[ids::products].getArray() : nullptr;

    if (list == nullptr || list->isEmpty())
        return;

    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();

    if (madeAtVersion != locationsVersion)
    {
        const auto locations = installedLocationsOf<std::unordered_map<int, juce::String>> (state);

        for (const auto& entry : *list)
        {
            if (auto* object = entry.getDynamicObject())
            {
                const auto found = locations.find ((int) entry[ids::id]);
                object->setProperty (ids::installedLocation, found != locations.end() ? found->second : juce::String());
            }
        }
    }

    arrayProperty (state, ids::products)->swapWith (*list);
    // the replaced entries are freed with the source, outside the lock
}

juce::File StateStore::getInstalledLocation (int productId) const
{
    const juce::ScopedLock sl (lock);

    if (auto* list = existingArray (state, ids::products))
        for (const auto& entry : *list)
            if (isPlainObject (entry) && hasProperty (entry, ids::id) && (int) entry[ids::id] == productId)
                return juce::File (entry[ids::installedLocation].toString());

    return {};
}

StateStore::InstalledLocations StateStore::getInstalledLocations() const
{
    // Only the texts are taken under the lock, in list order; the map (a large catalog's work) is
    // made outside it. The first entry of a product counts, as for getInstalledLocation.
    std::vector<std::pair<int, juce::String>> entries;
    InstalledLocations locations;

    {
        const juce::ScopedLock sl (lock);

        if (auto* list = existingArray (state, ids::products))
            entries.reserve ((size_t) list->size());

        forEachKeyed (state, ids::products, ids::id, [&entries] (int productId, const juce::var& entry)
                      { entries.emplace_back (productId, entry[ids::installedLocation].toString()); });
        locations.version = locationsVersion;
    }

    locations.byId.reserve (entries.size());

    for (auto& [productId, location] : entries)
        locations.byId.emplace (productId, std::move (location));

    return locations;
}

std::uint64_t StateStore::getLocationsVersion() const
{
    const juce::ScopedLock sl (lock);
    return locationsVersion;
}

juce::var StateStore::snapshotFor (std::optional<int> productId) const
{
    const auto copyRecords = [productId] (const juce::var& records)
    {
        juce::Array<juce::var> copies;

        if (const auto* array = records.getArray())
            for (const auto& record : *array)
                if (! productId.has_value() || (isPlainObject (record) && (int) record[ids::productId] == *productId))
                    copies.add (record.clone());

        return copies;
    };

    auto jobs = newObject();
    auto settings = newObject();
    auto snapshot = newObject();
    juce::Array<juce::var> active;

    {
        const juce::ScopedLock sl (lock);
        active = copyRecords (state[ids::jobs][ids::active]);
        settings.getDynamicObject()->setProperty (ids::scanRoots, state[ids::settings][ids::scanRoots].clone());
        snapshot.getDynamicObject()->setProperty (ids::jobs, jobs);
        snapshot.getDynamicObject()->setProperty (ids::downloads, copyRecords (state[ids::downloads]));
        snapshot.getDynamicObject()->setProperty (ids::settings, settings);
    }

    // Work that ended elsewhere, without a word to this program, is not shown as going on.
    const auto now = juce::Time::getCurrentTime();
    active.removeIf ([now] (const juce::var& record)
                     { return isPlainObject (record) && ! JobOwner::isShownAsRunning (record, now); });

    jobs.getDynamicObject()->setProperty (ids::active, active);
    return snapshot;
}

void StateStore::setInstalledLocation (int productId, const juce::String& location)
{
    const juce::ScopedLock sl (lock);
    setLocation (productId, location);
    noteLastingChange();
}

void StateStore::setLocation (int productId, const juce::String& location)
{
    replaceNonObjectDocument();
    ++locationsVersion;
    auto* list = arrayProperty (state, ids::products);

    for (const auto& entry : *list)
    {
        if (isPlainObject (entry) && (int) entry[ids::id] == productId)
        {
            entry.getDynamicObject()->setProperty (ids::installedLocation, location);
            return;
        }
    }

    auto added = newObject();
    added.getDynamicObject()->setProperty (ids::id, productId);
    added.getDynamicObject()->setProperty (ids::installedLocation, location);
    list->add (added);
}

void StateStore::clearInstalledLocation (int productId)
{
    setInstalledLocation (productId, {});
}

//==============================================================================
void StateStore::recordDownload (const juce::var& entry)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();
    auto* list = arrayProperty (state, ids::downloads);

    if (hasProperty (entry, ids::productId))
    {
        const auto productId = entry[ids::productId];

        for (int i = list->size(); --i >= 0;)
            if (isPlainObject (list->getReference (i)) && list->getReference (i)[ids::productId] == productId)
                list->remove (i);
    }

    list->add (entry);
    noteLastingChange();
}

void StateStore::deleteDownloads (int productId, const juce::File& downloadFolder)
{
    const juce::ScopedLock sl (lock);
    auto* list = existingArray (state, ids::downloads);

    if (list == nullptr)
        return;

    for (int i = list->size(); --i >= 0;)
    {
        const auto entry = list->getReference (i);

        if (! isPlainObject (entry) || ! hasProperty (entry, ids::productId) || (int) entry[ids::productId] != productId)
            continue;

        // A record names the folder it was downloaded to; older ones were always in the folder
        // the caller gives.
        const auto recorded = entry[ids::downloadFolder].toString();
        const auto folder = juce::File::isAbsolutePath (recorded) ? juce::File (recorded) : downloadFolder;

        if (auto* paths = entry[ids::filePaths].getArray())
        {
            for (const auto& p : *paths)
            {
                const auto text = p.toString();

                if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
                    continue;

                const juce::File f (text);
                const auto info = kestro::platform::FileInfo::of (f);

                // The state file is writable by every user of the machine's group: delete only
                // our own regular files in the download folder, never what a listed path leads to.
                if (info.isRegular && info.ownerId == kestro::platform::Identity::effectiveUserId()
                    && folder != juce::File() && f.isAChildOf (folder))
                    f.deleteFile();
            }
        }

        list->remove (i);
        noteLastingChange();
        return;
    }
}

//==============================================================================
void StateStore::addActiveJob (const juce::var& job)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();
    arrayProperty (objectProperty (state, ids::jobs), ids::active)->add (job);
}

juce::var StateStore::updateJob (const juce::String& jobId, const juce::var& fields, bool lasting)
{
    const juce::ScopedLock sl (lock);
    auto* active = activeJobs (state);

    if (active == nullptr || active->isEmpty())
        return {};

    for (const auto& entry : *active)
    {
        if (! isPlainObject (entry) || ! hasProperty (entry, ids::jobId) || entry[ids::jobId].toString() != jobId)
            continue;

        if (auto* changes = fields.getDynamicObject())
        {
            for (const auto& property : changes->getProperties())
                entry.getDynamicObject()->setProperty (property.name, property.value);

            entry.getDynamicObject()->setProperty (ids::updatedAt, makeTimeStamp());
        }

        if (lasting)
            noteLastingChange();

        return entry.clone();
    }

    return {};
}

juce::var StateStore::setJobState (const juce::String& jobId, const juce::String& newState)
{
    auto fields = newObject();
    fields.getDynamicObject()->setProperty (ids::state, newState);
    return updateJob (jobId, fields);
}

void StateStore::markJobCompleted (const juce::String& jobId)
{
    setJobState (jobId, JobStates::completed);
    moveJobToHistory (jobId);
}

void StateStore::markJobFailed (const juce::String& jobId, const juce::String& error)
{
    setJobState (jobId, JobStates::failed);
    auto fields = newObject();
    fields.getDynamicObject()->setProperty (ids::error, error);
    updateJob (jobId, fields);
    moveJobToHistory (jobId);
}

void StateStore::markJobCancelled (const juce::String& jobId, const juce::String& error)
{
    setJobState (jobId, JobStates::cancelled);
    auto fields = newObject();
    fields.getDynamicObject()->setProperty (ids::error, error);
    updateJob (jobId, fields);
    moveJobToHistory (jobId);
}

void StateStore::moveJobToHistory (const juce::String& jobId)
{
    const juce::ScopedLock sl (lock);
    auto* active = activeJobs (state);

    if (active == nullptr)
        return;

    const auto jobs = state[ids::jobs];

    if (! isPlainObject (jobs))
        return;

    auto* history = arrayProperty (jobs, ids::history);

    for (int i = active->size(); --i >= 0;)
    {
        const auto entry = active->getReference (i);

        if (isPlainObject (entry) && hasProperty (entry, ids::jobId) && entry[ids::jobId].toString() == jobId)
        {
            entry.getDynamicObject()->setProperty (ids::completedAt, makeTimeStamp());
            history->add (entry);
            active->remove (i);
            noteLastingChange();
            return;
        }
    }
}

juce::Array<juce::var> StateStore::getActiveJobs() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::var> copies;

    if (const auto* active = activeJobs (state))
        for (const auto& record : *active)
            copies.add (record.clone());

    return copies;
}

juce::Array<juce::var> StateStore::getActiveJobsForProduct (int productId) const
{
    // Copies taken under the lock: the job thread goes on editing the stored records.
    const juce::ScopedLock sl (lock);
    auto records = findActiveJobsForProduct (state, productId);

    for (auto& record : records)
        record = record.clone();

    return records;
}

juce::Array<juce::var> StateStore::getActiveJobs (const std::function<bool (const juce::var&)>& which) const
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::var> copies;

    if (const auto* active = activeJobs (state))
        for (const auto& record : *active)
            if (which == nullptr || which (record))
                copies.add (record.clone());

    return copies;
}

int StateStore::settleActiveJobs (const juce::String& newState,
                                  const juce::String& error,
                                  const std::function<bool (const juce::var&)>& shouldSettle)
{
    const juce::ScopedLock sl (lock);
    auto* active = activeJobs (state);

    if (active == nullptr || ! isPlainObject (state[ids::jobs]))
        return 0;

    auto* history = arrayProperty (state[ids::jobs], ids::history);
    const juce::String now = makeTimeStamp();
    juce::Array<juce::var> left;
    left.ensureStorageAllocated (active->size());
    int moved = 0;

    // One pass: the records that stay are copied to a list of their own (removing each settled
    // one in place would shift the rest every time), and one moment stamps them all.
    for (const auto& entry : *active)
    {
        if (! isPlainObject (entry) || (shouldSettle != nullptr && ! shouldSettle (entry)))
        {
            left.add (entry);
            continue;
        }

        auto* record = entry.getDynamicObject();
        record->setProperty (ids::state, newState);
        record->setProperty (ids::error, error);
        record->setProperty (ids::updatedAt, now);
        record->setProperty (ids::completedAt, now);
        history->add (entry);
        ++moved;
    }

    if (moved == 0)
        return 0;

    active->swapWith (left);
    noteLastingChange();
    return moved;
}

//==============================================================================
juce::var StateStore::getScanRoots() const
{
    const juce::ScopedLock sl (lock);

    if (! hasProperty (state, ids::settings))
        return {};

    return state[ids::settings][ids::scanRoots].clone();
}

juce::var StateStore::latestScan() const
{
    const auto scans = state[ids::scans];
    return isPlainObject (scans) ? scans[ids::latest] : juce::var();
}

juce::var StateStore::getLatestScan() const
{
    const juce::ScopedLock sl (lock);
    return latestScan().clone();
}

void StateStore::setLatestScan (const juce::var& scan)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();
    auto scans = objectProperty (state, ids::scans);
    scans.getDynamicObject()->setProperty (ids::latest, scan);
    scans.getDynamicObject()->setProperty (ids::lastUpdatedAt, makeTimeStamp());
    noteLastingChange();
}

void StateStore::mergeIntoLatestScan (const juce::var& scan)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();
    auto scans = objectProperty (state, ids::scans);
    const auto old = latestScan();

    juce::Array<juce::var> plugins, errors;

    if (isPlainObject (old) && isPlainObject (old[ids::results]))
    {
        if (auto* list = old[ids::results][ids::plugins].getArray())
            plugins = *list;

        if (auto* list = old[ids::results][ids::errors].getArray())
            errors = *list;
    }

    if (isPlainObject (scan) && isPlainObject (scan[ids::results]))
    {
        if (auto* list = scan[ids::results][ids::plugins].getArray())
        {
            for (const auto& entry : *list)
            {
                const auto key = pluginEntryKey (entry);

                if (key.isEmpty())
                    continue;

                bool replaced = false;

                for (auto& existing : plugins)
                {
                    if (pluginEntryKey (existing) == key)
                    {
                        existing = entry;
                        replaced = true;
                        break;
                    }
                }

                if (! replaced)
                    plugins.add (entry);
            }
        }

        if (auto* list = scan[ids::results][ids::errors].getArray())
            for (const auto& e : *list)
                if (! errors.contains (e))
                    errors.add (e);
    }

    if (plugins.size() >= 2)
        sortPluginEntries (plugins);

    auto merged = newObject();
    auto* m = merged.getDynamicObject();
    const auto& idSource = isPlainObject (old) ? old : scan;

    for (const auto& name : { ids::scanId, ids::startedAt })
        if (hasProperty (idSource, name))
            m->setProperty (name, idSource[name]);

    m->setProperty (ids::finishedAt, makeTimeStamp());

    auto results = newObject();
    results.getDynamicObject()->setProperty (ids::plugins, plugins);
    results.getDynamicObject()->setProperty (ids::errors, errors);
    m->setProperty (ids::results, results);

    scans.getDynamicObject()->setProperty (ids::latest, merged);
    scans.getDynamicObject()->setProperty (ids::lastUpdatedAt, makeTimeStamp());
    noteLastingChange();
}

juce::Result StateStore::removeInstalledPlugin (const juce::String& pluginName, juce::var* latestAfter)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();

    if (! isPlainObject (state[ids::scans]))
        return juce::Result::fail ("Failed to remove installed plugin - no available scans found.");

    auto* list = state[ids::scans][ids::latest][ids::results][ids::plugins].getArray();

    if (list == nullptr)
        return juce::Result::fail ("Failed to remove installed plugin - malformed scan results.");

    for (int i = list->size(); --i >= 0;)
        if (pluginEntryHasName (pluginName, list->getReference (i)))
            list->remove (i);

    if (latestAfter != nullptr)
        *latestAfter = latestScan().clone();

    noteLastingChange();
    return juce::Result::ok();
}

//==============================================================================
namespace
{
    /** Calls f (productId, entry) for each active job that names a product, in order. */
    template <typename Function>
    void forEachProductJob (const juce::var& document, Function&& f)
    {
        if (auto* active = activeJobs (document))
            for (const auto& entry : *active)
                if (isPlainObject (entry) && hasProperty (entry, ids::productId))
                    f ((int) entry[ids::productId], entry);
    }
} // namespace

juce::Array<juce::var> findActiveJobsForProduct (const juce::var& document, int productId)
{
    juce::Array<juce::var> result;

    forEachProductJob (document, [&] (int id, const juce::var& entry)
                       {
        if (id == productId)
            result.add (entry); });

    return result;
}

std::unordered_map<int, juce::Array<juce::var>> findActiveJobsByProduct (const juce::var& document)
{
    std::unordered_map<int, juce::Array<juce::var>> result;

    forEachProductJob (document, [&] (int id, const juce::var& entry)
                       { result[id].add (entry); });

    return result;
}

juce::var selectCurrentJob (const juce::Array<juce::var>& jobs)
{
    if (jobs.isEmpty())
        return {};

    if (jobs.size() == 1)
        return jobs.getFirst();

    for (const auto& job : jobs)
        if (isPlainObject (job) && hasProperty (job, ids::state) && job[ids::state].toString() != JobStates::queued)
            return job;

    return jobs.getFirst();
}

juce::Result readCompressedTextFile (const juce::File& file, juce::String& text)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return juce::Result::fail ("File doesn't exist.");

    juce::MemoryBlock data;

    if (! kestro::CompressedValueTree::loadFileBounded (file, maxStateFileBytes, data))
        return juce::Result::fail ("Failed to read file: " + file.getFullPathName());

    text = decompressText (data.getData(), data.getSize());
    return juce::Result::ok();
}

juce::MemoryBlock compressText (const juce::String& text)
{
    return compressUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String decompressText (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    juce::GZIPDecompressorInputStream unzip (new juce::MemoryInputStream (data, size, false),
                                             true,
                                             juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock inflated;
    unzip.readIntoMemoryBlock (inflated, (ssize_t) maxStateTextBytes);

    // The text ends at the terminating zero byte, or at the end when there is none.
    const auto* bytes = static_cast<const char*> (inflated.getData());
    size_t length = 0;

    while (length < inflated.getSize() && bytes[length] != 0)
        ++length;

    return juce::String::fromUTF8 (bytes, (int) length);
}

juce::Result ensureParentDirectory (const juce::File& file)
{
    const auto parent = file.getParentDirectory();

    if (parent.isDirectory())
        return juce::Result::ok();

    if (parent.createDirectory().failed())
        return juce::Result::fail ("Failed to create directory: " + parent.getFullPathName());

    return juce::Result::ok();
}

juce::Result replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& data, bool keepBackup)
{
    if (auto r = ensureParentDirectory (target); r.failed())
        return r;

    if (keepBackup)
    {
        // The backup becomes a second name of the file about to be replaced, so no bytes are
        // written twice; where the file system has no such links it is a copy. Either is
        // replaced atomically, so the backup always holds a whole earlier file.
        const auto backup = sibling (target, ".bak");

        if (kestro::platform::replaceWithHardLink (target, backup).failed())
        {
            juce::MemoryBlock previous;
            const auto read = kestro::platform::RegularFile::read (target, maxStateFileBytes, previous);

            if (read.outcome == kestro::platform::RegularFile::Outcome::read)
                kestro::platform::replaceFileAtomically (backup, previous, read.mode & stateFileMode);
        }
    }

    const auto result = kestro::platform::replaceFileAtomically (target, data, stateFileMode);

    if (result.wasOk())
        return result;

    if (result.getErrorMessage().startsWith ("open"))
        return juce::Result::fail ("Failed to open temp file: " + sibling (target, ".tmp").getFullPathName());

    return juce::Result::fail ("Failed to replace state file: " + target.getFullPathName() + ": " + result.getErrorMessage());
}

//==============================================================================
juce::String pluginEntryKey (const juce::var& entry)
{
    if (! isPlainObject (entry))
        return {};

    if (hasProperty (entry, ids::path))
        return entry[ids::path].toString();

    if (hasProperty (entry, ids::identifier))
        return entry[ids::identifier].toString();

    const auto identity = entry[ids::identity];

    if (isPlainObject (identity) && hasProperty (identity, ids::identifierString))
        return identity[ids::identifierString].toString();

    return {};
}

int comparePluginEntries (const juce::var& a, const juce::var& b)
{
    if (const int c = a[ids::format].toString().compare (b[ids::format].toString()); c != 0)
        return c;

    const auto pathA = a[ids::path].toString();
    const auto pathB = b[ids::path].toString();

    if (pathA.isEmpty() && pathB.isEmpty())
        return a[ids::identifier].toString().compare (b[ids::identifier].toString());

    return pathA.compare (pathB);
}

bool pluginEntryHasName (const juce::String& name, const juce::var& entry)
{
    return entry[ids::identity][ids::name].toString() == name;
}

void sortPluginEntries (juce::Array<juce::var>& entries)
{
    std::sort (entries.begin(), entries.end(), [] (const juce::var& a, const juce::var& b)
               { return comparePluginEntries (a, b) < 0; });
}
} // namespace backend
