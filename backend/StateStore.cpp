#include "backend/StateStore.h"

#include "backend/JobRecord.h"
#include "backend/StateIds.h"
#include "platform/AtomicFile.h"
#include "platform/FileAppend.h"
#include "platform/FileInfo.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Identity.h"
#include "shared/CompressedValueTree.h"
#include "shared/JsonWriter.h"
#include "shared/ParallelDeflate.h"

#include <algorithm>
#include <zlib.h>

namespace backend
{
namespace ids = StateIds;

namespace
{
    // The state folder is shared by the group that may use the installer.
    constexpr int stateFileMode = 0664;
    constexpr int saveLockTimeoutMs = 10000;

    // The state folder is writable by the whole group, so what is read from it is bounded. A state
    // of 5,000 history records and a 1,000-plug-in scan is about 4 MB of text and 0.4 MB on disk.
    constexpr size_t maxStateFileBytes = 16 * 1024 * 1024;
    constexpr size_t maxStateTextBytes = 64 * 1024 * 1024;

    // JUCE's JSON parser recurses once per nesting level; the store's own documents nest 7 deep.
    constexpr int maxStateNesting = 64;

    /** False when arrays and objects nest deeper than limit outside of strings. */
    bool nestsWithin (const char* text, size_t size, int limit)
    {
        int depth = 0;
        bool inString = false;

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = text[i];

            if (inString)
            {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return true;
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

        // Bytes that are not UTF-8 would make a string that reads past its end.
        if (! juce::CharPointer_UTF8::isValidString (bytes, (int) length) || ! nestsWithin (bytes, length, maxStateNesting))
            return {};

        return juce::JSON::parse (juce::String::fromUTF8 (bytes, (int) length));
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

    juce::Array<juce::var>* activeJobs (const juce::var& document)
    {
        if (! isPlainObject (document) || ! hasProperty (document, ids::jobs))
            return nullptr;

        return existingArray (document[ids::jobs], ids::active);
    }
} // namespace

//==============================================================================
StateStore::StateStore (const juce::File& stateFile)
    : file (stateFile),
      state (createDefaultState()),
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
juce::Result StateStore::load()
{
    const juce::ScopedLock sl (lock);

    // The screens may register jobs before the load (on the job thread) has finished: those
    // records belong to this run and stay active in whatever document the load ends with.
    const auto registered = activeJobs (state) != nullptr ? *activeJobs (state) : juce::Array<juce::var>();
    const auto keepRegistered = [this, &registered]
    {
        for (const auto& record : registered)
            addActiveJob (record);
    };

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        readFailed = false;
        state = createDefaultState();
        keepRegistered();
        return save();
    }

    juce::MemoryBlock raw;
    const bool withinCap = kestro::CompressedValueTree::loadFileBounded (file, maxStateFileBytes, raw);

    if (! withinCap && ! juce::FileInputStream (file).openedOk())
    {
        // Never save defaults over a file we could not read.
        readFailed = true;
        return juce::Result::fail ("Failed to read file: " + file.getFullPathName());
    }

    readFailed = false;
    const auto parsed = withinCap ? parseStateBytes (raw) : juce::var();

    if (isPlainObject (parsed))
    {
        state = parsed;
        // A record still active now belongs to a job of an earlier run that never ended.
        settleActiveJobs (JobStates::failed, "Interrupted.");
        keepRegistered();
        return juce::Result::ok();
    }

    // Kept for support; failing to keep it does not stop the store from starting afresh. A file
    // too large to read is moved aside whole instead of being copied through memory.
    const auto corrupt = getCorruptFile();
    corrupt.deleteFile();

    if (! withinCap)
        kestro::platform::FileAppend::rename (file, corrupt);
    else
        kestro::platform::replaceFileAtomically (corrupt, raw, stateFileMode);

    state = createDefaultState();
    keepRegistered();
    return save();
}

juce::Result StateStore::save()
{
    const juce::ScopedLock sl (lock);

    if (readFailed)
        return juce::Result::fail ("Failed to read file: " + file.getFullPathName());

    // The same text as JUCE's writer makes and its zero byte (kept past the string's end), as one
    // zlib stream. A long history makes megabytes of text that hardly change between saves: the
    // writer reuses the text of elements that still hold the same values, and the compressor the
    // pieces of the last stream whose bytes the new text still has, so a save costs about what
    // changed. Both keep what they need from one save to the next, always in pairs.
    const auto& text = textWriter->write (state);
    auto data = compressor->compressReusing (text.data(), text.size() + 1, textWriter->getSharedRuns());
    primed = true;

    if (data.isEmpty())
        data = compressUtf8 (text.data(), text.size());

    if (auto r = ensureParentDirectory (file); r.failed())
        return r;

    // Two processes saving at once would otherwise race over the backup and the file.
    const kestro::platform::FileLock processLock (getLockFile(), saveLockTimeoutMs, stateFileMode);

    if (! processLock.isLocked())
        return juce::Result::fail ("Failed to open temp file: " + getTempFile().getFullPathName());

    return replaceFileAtomically (file, data);
}

void StateStore::prime()
{
    const juce::ScopedLock sl (lock);

    if (readFailed || primed)
        return;

    // Twice: the first pass does a cold save's work; the second reuses all of it and leaves the
    // writer's two texts and element lists allocated and touched as a save leaves them, so the
    // first save does not fault megabytes of fresh pages in (which costs more than the save).
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto& text = textWriter->write (state);
        compressor->compressReusing (text.data(), text.size() + 1, textWriter->getSharedRuns());
    }

    primed = true;
}

bool StateStore::isPrimed() const
{
    const juce::ScopedLock sl (lock);
    return primed;
}

juce::var StateStore::getState() const
{
    const juce::ScopedLock sl (lock);
    return state;
}

juce::var StateStore::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return state.clone();
}

//==============================================================================
void StateStore::setProducts (const juce::var& source)
{
    const juce::ScopedLock sl (lock);

    if (! isPlainObject (source))
        return;

    const auto* list = source[ids::products].getArray();

    if (list == nullptr || list->isEmpty())
        return;

    replaceNonObjectDocument();
    *arrayProperty (state, ids::products) = *(source[ids::products].clone().getArray());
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

std::map<int, juce::String> StateStore::getInstalledLocations() const
{
    const juce::ScopedLock sl (lock);
    std::map<int, juce::String> locations;

    // The first entry of an id answers, as it does for a single product.
    if (auto* list = existingArray (state, ids::products))
        for (const auto& entry : *list)
            if (isPlainObject (entry) && hasProperty (entry, ids::id))
                locations.emplace ((int) entry[ids::id], entry[ids::installedLocation].toString());

    return locations;
}

void StateStore::setInstalledLocation (int productId, const juce::String& location)
{
    const juce::ScopedLock sl (lock);
    replaceNonObjectDocument();
    auto* list = arrayProperty (state, ids::products);

    for (const auto& entry : *list)
    {
        if (isPlainObject (entry) && (int) entry[ids::id] == productId)
        {
            entry.getDynamicObject()->setProperty (ids::installedLocation, location);
            noteLastingChange();
            return;
        }
    }

    auto added = newObject();
    added.getDynamicObject()->setProperty (ids::id, productId);
    added.getDynamicObject()->setProperty (ids::installedLocation, location);
    list->add (added);
    noteLastingChange();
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

juce::var StateStore::updateJob (const juce::String& jobId, const juce::var& fields)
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

        return entry;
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

int StateStore::settleActiveJobs (const juce::String& newState,
                                  const juce::String& error,
                                  const std::function<bool (const juce::var&)>& shouldSettle)
{
    const juce::ScopedLock sl (lock);
    auto* active = activeJobs (state);

    if (active == nullptr || ! isPlainObject (state[ids::jobs]))
        return 0;

    auto* history = arrayProperty (state[ids::jobs], ids::history);
    int moved = 0;

    for (int i = 0; i < active->size();)
    {
        const auto entry = active->getReference (i);

        if (! isPlainObject (entry) || (shouldSettle != nullptr && ! shouldSettle (entry)))
        {
            ++i;
            continue;
        }

        const auto now = makeTimeStamp();
        auto* record = entry.getDynamicObject();
        record->setProperty (ids::state, newState);
        record->setProperty (ids::error, error);
        record->setProperty (ids::updatedAt, now);
        record->setProperty (ids::completedAt, now);
        history->add (entry);
        active->remove (i);
        ++moved;
    }

    if (moved > 0)
        noteLastingChange();

    return moved;
}

//==============================================================================
juce::var StateStore::getScanRoots() const
{
    const juce::ScopedLock sl (lock);

    if (! hasProperty (state, ids::settings))
        return {};

    return state[ids::settings][ids::scanRoots];
}

juce::var StateStore::getLatestScan() const
{
    const juce::ScopedLock sl (lock);
    const auto scans = state[ids::scans];
    return isPlainObject (scans) ? scans[ids::latest] : juce::var();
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
    const auto old = getLatestScan();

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

juce::Result StateStore::removeInstalledPlugin (const juce::String& pluginName)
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

juce::Result replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& data)
{
    if (auto r = ensureParentDirectory (target); r.failed())
        return r;

    if (target.existsAsFile())
    {
        // The backup becomes a second name of the file about to be replaced, so no bytes are
        // written twice; where the file system has no such links it is a copy. Either is
        // replaced atomically, so the backup always holds a whole earlier file.
        const auto backup = sibling (target, ".bak");

        if (kestro::platform::replaceWithHardLink (target, backup).failed())
        {
            juce::MemoryBlock previous;

            if (kestro::CompressedValueTree::loadFileBounded (target, maxStateFileBytes, previous))
                kestro::platform::replaceFileAtomically (backup, previous, stateFileMode);
        }
    }

    const auto result = kestro::platform::replaceFileAtomically (target, data, stateFileMode);

    if (result.wasOk())
        return result;

    if (result.getErrorMessage().startsWith ("open"))
        return juce::Result::fail ("Failed to open temp file: " + sibling (target, ".tmp").getFullPathName());

    return juce::Result::fail ("Failed to replace state file (Windows): " + target.getFullPathName());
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
