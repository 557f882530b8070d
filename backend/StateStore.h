#pragma once

#include "platform/RegularFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace kestro
{
class JsonWriter;
class ParallelDeflate;
} // namespace kestro

namespace backend
{
/** The backend's machine-wide memory: one JSON document held in memory and saved, zlib
    compressed, to "state.kestro" with ".bak" and ".corrupt" siblings.

    The store is the only door to its document: every operation takes the store's lock, and
    what it hands out are copies. A save holds that lock only while it makes the text; the wait
    for other programs (the lock file "<state file>.lock", which only the installer's group can
    hold) and the disk happen outside it. Several programs may share the file: a save first
    takes in what another one saved since this one last read or wrote it.
    */
class StateStore
{
public:
    explicit StateStore (const juce::File& stateFile);

    /** Saves, ignoring the result. */
    ~StateStore();

    static juce::var createDefaultState();

    /** Reads the file into the document. A missing file starts the default document and saves
        it; an unreadable one is copied to ".corrupt" first. Active job records are kept while
        another copy of this program runs them (a few of each user's product at most); records
        of users the machine doesn't have are dropped. Of the rest, left by programs that ended,
        installs whose installer the service was running stay active, marked "orphaned" (this
        user's adopted by this program, which follows them), for their user's program to settle
        once it knows how the run ended; the others move to the history as failed
        ("Interrupted."). */
    juce::Result load();

    /** How long a save waits for another program's save (the lock file) unless told otherwise. */
    static constexpr int defaultLockWaitMs = 10000;

    /** Writes the document: the previous file becomes ".bak", the new one replaces it atomically.
        After a load that could not read an existing file, nothing is saved over it. Waits up to
        lockWaitMs for another program's save, and no later than the limit of limitLockWaits. */
    juce::Result save (int lockWaitMs = defaultLockWaitMs);

    /** True when the last save failed only because another program held the lock all along. */
    bool lastSaveFoundLockHeld() const noexcept { return lockHeldAtLastSave.load(); }

    /** From now on no save waits for the lock beyond this many milliseconds from now: a program
        closing while another one holds the lock gives up saving instead of hanging. */
    void limitLockWaits (int fromNowMs);

    /** Makes the first save cost what the saves after it cost: writes and compresses the
        document as a save does, keeping what a save keeps for the next one, but writes no file.
        Does nothing once the store has saved or primed, or after a load that could not read an
        existing file. Meant for the saving thread, right after the load. */
    void prime();

    /** True once a save or prime() has left the writer and compressor ready for the next save. */
    bool isPrimed() const;

    /** A deep copy of the document, taken under the lock. */
    juce::var snapshot() const;

    /** What the screens read about products, copied at one moment: a document holding only the
        active job records that show as work going on (JobOwner::isShownAsRunning) in
        "jobs"."active", the download entries ("downloads"), of the one product or of all, and
        the scan roots ("settings"."scanRoots"). */
    juce::var snapshotFor (std::optional<int> productId) const;

    // Products
    void setProducts (const juce::var& source);
    /** setProducts for a document made for the store alone, as ProductsModel::toVar makes one:
        its entries become the store's without a copy, so nothing else may hold them. */
    void adoptProducts (juce::var source);
    /** Takes a catalog (ProductsModel::toVar's form, made for the store alone) as the products
        list without a copy, and frees the list it replaces outside the lock. The installed
        locations stay the store's: made at madeAtVersion (getLocationsVersion), the entries are
        taken as they are; made at another version, each first gets the location the store
        holds for its id, none where it holds none, so no location recorded meanwhile is lost.
        An empty list changes nothing. */
    void adoptCatalog (juce::var source, std::uint64_t madeAtVersion);

    juce::File getInstalledLocation (int productId) const;

    /** Every product's installed location text by product id (the first entry of each id, as
        getInstalledLocation reads it; empty where none is set), taken under the lock, with the
        version of the locations they are. */
    struct InstalledLocations
    {
        std::unordered_map<int, juce::String> byId;
        std::uint64_t version = 0;
    };
    InstalledLocations getInstalledLocations() const;

    /** Changes whenever a product's installed location may have: a location set, a products
        list that brings its own (setProducts, a load). Equal versions mean every product of the
        list has the same location; adoptCatalog keeps them, so it leaves the version as it is. */
    std::uint64_t getLocationsVersion() const;

    void setInstalledLocation (int productId, const juce::String& location);
    void clearInstalledLocation (int productId);

    // Downloads
    void recordDownload (const juce::var& entry);

    /** Deletes the files of the product's last download entry and removes the entry. Only
        regular files inside the folder the entry names (downloadFolder for entries that name
        none) are deleted; links and other paths are kept. */
    void deleteDownloads (int productId, const juce::File& downloadFolder);

    // Jobs
    void addActiveJob (const juce::var& job);
    /** Sets fields on the first active record with the id; a copy of it as changed, or void.
        A lasting change (what a later program needs after this one is killed) is saved soon. */
    juce::var updateJob (const juce::String& jobId, const juce::var& fields, bool lasting = false);
    juce::var setJobState (const juce::String& jobId, const juce::String& newState);
    void markJobCompleted (const juce::String& jobId);
    void markJobFailed (const juce::String& jobId, const juce::String& error);
    void markJobCancelled (const juce::String& jobId, const juce::String& error);
    void moveJobToHistory (const juce::String& jobId);
    /** Copies of the active job records, taken under the lock (not the whole document). */
    juce::Array<juce::var> getActiveJobs() const;
    /** Copies of the product's active job records, taken under the lock. */
    juce::Array<juce::var> getActiveJobsForProduct (int productId) const;

    /** Copies of the active job records for which which is true, taken under the lock. */
    juce::Array<juce::var> getActiveJobs (const std::function<bool (const juce::var&)>& which) const;

    /** Moves every active record for which shouldSettle is true (all when empty) to the history
        with the given state and error, in one pass. Returns how many moved. */
    int settleActiveJobs (const juce::String& newState,
                          const juce::String& error,
                          const std::function<bool (const juce::var&)>& shouldSettle = {});

    // Scans: copies, taken under the lock.
    juce::var getScanRoots() const;
    juce::var getLatestScan() const;
    void setLatestScan (const juce::var& scan);
    void mergeIntoLatestScan (const juce::var& scan);
    /** Removes the plug-in's entries from the latest scan; latestAfter, when given, receives a
        copy of the scan as the removal left it. */
    juce::Result removeInstalledPlugin (const juce::String& pluginName, juce::var* latestAfter = nullptr);

    juce::File getBackupFile() const;
    juce::File getCorruptFile() const;
    juce::File getTempFile() const;
    juce::File getLockFile() const;

    const juce::File file;

    /** Called, on the thread that made it, after each change that records lasting work: a
        download recorded or deleted, a job moved to the history, an installed location, a scan
        stored or changed. Progress of active jobs is no such change. Set before the store is
        shared with other threads; it must not block. */
    std::function<void()> onLastingChange;

private:
    friend struct StateStoreAccess;
    struct OnDisk;

    juce::var state;
    juce::CriticalSection lock;

    void replaceNonObjectDocument();
    void noteLastingChange() const;
    void adopt (const juce::var& document, const kestro::platform::RegularFile::Identity& identity);
    void trimHistory();
    void settleLeftWork();
    void freeLeftovers();
    void takeIn (const juce::var& disk);
    void takeInOthersWork (const juce::var& disk, const std::set<juce::String>& endedHere);
    void setLocation (int productId, const juce::String& location);
    juce::var latestScan() const;

    bool readFailed = false;
    std::atomic<bool> lockHeldAtLastSave { false };
    // Millisecond counter after which saves no longer wait for the lock; 0 while unlimited.
    std::atomic<juce::uint32> lockWaitLimit { 0 };
    bool primed = false;
    std::uint64_t locationsVersion = 0;
    // Records a load dropped, freed by the next save or prime.
    juce::Array<juce::var> leftToFree;
    // Held for a whole save, before `lock` and never while holding it.
    juce::CriticalSection saveLock;
    std::unique_ptr<OnDisk> onDisk;
    std::unique_ptr<kestro::JsonWriter> textWriter;
    std::unique_ptr<kestro::ParallelDeflate> compressor;

    JUCE_DECLARE_NON_COPYABLE (StateStore)
};

juce::Array<juce::var> findActiveJobsForProduct (const juce::var& document, int productId);
/** Every product's active jobs by product id, each list as findActiveJobsForProduct gives it:
    one walk for a whole catalog. */
std::unordered_map<int, juce::Array<juce::var>> findActiveJobsByProduct (const juce::var& document);
juce::var selectCurrentJob (const juce::Array<juce::var>& jobs);

juce::Result readCompressedTextFile (const juce::File& file, juce::String& text);
juce::MemoryBlock compressText (const juce::String& text);
juce::String decompressText (const void* data, size_t size);
juce::Result ensureParentDirectory (const juce::File& file);

/** Writes data over target atomically. With keepBackup the old target first becomes
    "<target>.bak" (a second name of the old file, or a copy where the file system has no hard
    links); only a file known to parse is worth keeping so. */
juce::Result replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& data, bool keepBackup);

juce::String pluginEntryKey (const juce::var& entry);
int comparePluginEntries (const juce::var& a, const juce::var& b);
bool pluginEntryHasName (const juce::String& name, const juce::var& entry);
void sortPluginEntries (juce::Array<juce::var>& entries);
} // namespace backend
