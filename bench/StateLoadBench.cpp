// Loads crowded and planted state files and follows what they leave, and prints medians of
// interleaved rounds:
//
// - 100,000 active records an earlier run left (planted: a few fields each, about 330 KB on disk):
//   the store's load, which settles them all; the peer is the same file with the records already
//   in the history, a load that settles nothing. Besides, in the same rounds, settling them as
//   the store did before, one record at a time taken out of the list in place (a copy of that
//   loop), for the ratio. Goal: the load within 1 s.
// - 3,000 and 10,000 planted orphaned installs ("installing", each with a run key, of this user),
//   over 20 products: the load, the look-up the message thread makes (the orphans of this user,
//   one per product, as InstallController does it), and the follower's whole run against a
//   service that never heard of the runs, until its one notice is delivered; how many notices
//   and how long the longest message took. Goal: one notice, no message over 100 ms, and a cost
//   growing linearly with the records.
// - 100,000 installs of 100,000 made-up users (each of its own, "installing" with a run key), as a
//   member of the group can plant them: the load, which drops them, against the usual load (the
//   same file without them). Goal: within 500 ms of it. Then a download's progress tick as the
//   message thread makes it: the product's state read for its tile (takeTileStateSnapshot of one
//   product), against what a tick read when the load kept them all (a copy of every active
//   record, then the product's). Goal: under 1 ms.
// - A lock held by another member: a first start's load (no file yet), and a closing program's saves (the facade's limit,
//   then a save), against the same with the lock free. Goal: the load no slower, closing within
//   3 s.
//
//   bench_StateLoadBench [rounds=5]

#include "app/catalog/ProductTileStateResolver.h"
#include "backend/JobRecord.h"
#include "backend/OrphanedInstallFollower.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "platform/FileLock.h"
#include "platform/Identity.h"
#include "support/StateStoreAccess.h"
#include "support/Timing.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <unordered_map>

using kestro::bench::median;
using kestro::bench::timeMs;

namespace
{
namespace ids = backend::StateIds;
using Run = backend::installer::IPrivilegedInstallerService::InstallerRun;

constexpr int numProducts = 20;

/** A service that never heard of any run, as one started again since. */
struct ForgetfulService : backend::installer::IPrivilegedInstallerService
{
    bool ping() override { return true; }
    juce::Result copyResource (const juce::String&, const juce::String&) override { return juce::Result::ok(); }
    juce::Result deleteResource (const juce::String&) override { return juce::Result::ok(); }
    juce::Result installPresetPack (const juce::String&, const juce::String&) override { return juce::Result::ok(); }
    juce::Result uninstallPresetPack (const juce::String&, const juce::String&, const juce::String&) override { return juce::Result::ok(); }
    juce::Result uninstallExpansionPack (const juce::String&, const juce::String&) override { return juce::Result::ok(); }
    juce::Result executeInstaller (const juce::String&, const juce::String&, int, juce::String*, const juce::String&) override { return juce::Result::ok(); }
    Run queryInstallerRun (const juce::String&) override
    {
        ++queries;
        return {};
    }
    juce::Result beginNewTransaction() override { return juce::Result::ok(); }
    juce::Result endTransaction() override { return juce::Result::ok(); }
    juce::Result terminateInstaller (juce::uint64) override { return juce::Result::ok(); }
    juce::Result getDefaultChoices() override { return juce::Result::ok(); }
    juce::Result applyChoices() override { return juce::Result::ok(); }

    std::atomic<int> queries { 0 };
};

/** Counts the notices of outcomes nobody knows. */
struct Notices : backend::InstallJob::Listener
{
    void onInstallStarted (juce::String, const kestro::licensing::ProductModel&) override {}
    void onInstallFinished (juce::String, const kestro::licensing::ProductModel&, const backend::JobOutcome&) override {}
    void onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>&) override { ++unknownNotices; }

    int unknownNotices = 0;
};

juce::File stateFile (const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile (name).getChildFile ("state.kestro");
}

/** Writes a state document as the store writes its file. */
void write (const juce::File& file, const juce::var& document)
{
    file.getParentDirectory().createDirectory();
    const auto data = backend::compressText (juce::JSON::toString (document, true));
    file.replaceWithData (data.getData(), data.getSize());
}

juce::var document (const juce::Array<juce::var>& active, const juce::Array<juce::var>& history)
{
    auto state = backend::StateStore::createDefaultState();
    state[ids::jobs].getDynamicObject()->setProperty (ids::active, active);
    state[ids::jobs].getDynamicObject()->setProperty (ids::history, history);
    return state;
}

/** A planted record: a few fields, as little text as a record can be. */
juce::var planted (int i)
{
    auto* record = new juce::DynamicObject();
    record->setProperty (ids::jobId, juce::String (i));
    record->setProperty (ids::type, "download");
    record->setProperty (ids::productId, i % numProducts);
    record->setProperty (ids::state, "downloading");
    return juce::var (record);
}

juce::var plantedOrphan (int i)
{
    auto* record = new juce::DynamicObject();
    record->setProperty (ids::jobId, "1-" + juce::String::toHexString (i));
    record->setProperty (ids::type, "install");
    record->setProperty (ids::productId, i % numProducts);
    record->setProperty (ids::state, "installing");
    record->setProperty (ids::runKey, "1-" + juce::String::toHexString (i) + ".1");
    record->setProperty (ids::runIsLast, true);
    record->setProperty (ids::userId, kestro::platform::Identity::effectiveUserId());
    return juce::var (record);
}

/** An install of a made-up user. */
juce::var madeUpUsersInstall (int i)
{
    auto record = plantedOrphan (i);
    record.getDynamicObject()->setProperty (ids::userId, 1500000000 + i);
    return record;
}

/** Milliseconds of one progress tick's state reading, the median of many. */
double tickMs (const backend::StateStore& store, bool copyEveryRecord)
{
    std::vector<double> ticks;

    for (int i = 0; i < 200; ++i)
        ticks.push_back (timeMs ([&]
                                 {
                                     if (copyEveryRecord)
                                         store.getActiveJobs();

                                     takeTileStateSnapshot (store, 3); }));

    return median (ticks);
}

/** The settling loop the store had: each record taken out of the list where it lies. */
double settleOneAtATime (juce::Array<juce::var> active)
{
    juce::Array<juce::var> history;

    return timeMs ([&]
                   {
                       for (int i = 0; i < active.size();)
                       {
                           const auto entry = active.getReference (i);
                           const auto now = backend::makeTimeStamp();
                           entry.getDynamicObject()->setProperty (ids::state, "failed");
                           entry.getDynamicObject()->setProperty (ids::completedAt, now);
                           history.add (entry);
                           active.remove (i);
                       } });
}

/** Loads a copy of the file (a load may save) and returns the milliseconds. */
double load (const juce::File& file, std::unique_ptr<backend::StateStore>* keep = nullptr)
{
    const auto copy = file.getSiblingFile ("copy").getChildFile ("state.kestro");
    copy.getParentDirectory().createDirectory();
    file.copyFileTo (copy);
    auto store = std::make_unique<backend::StateStore> (copy);
    const auto ms = timeMs ([&]
                            { store->load(); });

    if (keep != nullptr)
        *keep = std::move (store);
    else
        store->limitLockWaits (0);

    return ms;
}

struct Follow
{
    double loadMs = 0, lookUpMs = 0, followMs = 0;
    int notices = 0, queries = 0;
};

Follow follow (const juce::File& file)
{
    Follow result;
    std::unique_ptr<backend::StateStore> store;
    result.loadMs = load (file, &store);

    // What the message thread does: this user's orphans, one per product, matched to the catalog.
    std::vector<backend::OrphanedInstallFollower::Install> installs;
    result.lookUpMs = timeMs ([&]
                              {
                                  std::unordered_map<int, kestro::licensing::ProductModel> catalog;

                                  for (int id = 0; id < numProducts; ++id)
                                  {
                                      kestro::licensing::ProductModel product;
                                      product.id = id;
                                      product.title = "Product " + juce::String (id);
                                      catalog.emplace (id, product);
                                  }

                                  for (const auto& record : backend::OrphanedInstallFollower::findOrphans (*store))
                                      if (const auto found = catalog.find ((int) record[ids::productId]); found != catalog.end())
                                          installs.push_back ({ found->second, record, {} }); });

    auto service = std::make_shared<ForgetfulService>();
    Notices notices;
    juce::ThreadPool pool (juce::ThreadPoolOptions().withNumberOfThreads (1));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pool.addJob (new backend::OrphanedInstallFollower (*store, std::move (installs), &notices, service, nullptr), true);

    while (notices.unknownNotices == 0 && juce::Time::getMillisecondCounterHiRes() - start < 60000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    result.followMs = juce::Time::getMillisecondCounterHiRes() - start;
    pool.removeAllJobs (true, 10000);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    result.notices = notices.unknownNotices;
    result.queries = service->queries.load();
    store->limitLockWaits (0);
    return result;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int rounds = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 5;
    const auto folder = juce::File::createTempFile ("state-load-bench");
    folder.createDirectory();

    // 100,000 active records, and the same in the history.
    constexpr int crowd = 100000;
    juce::Array<juce::var> records;

    for (int i = 0; i < crowd; ++i)
        records.add (planted (i));

    const auto crowded = stateFile (folder, "crowded");
    const auto settled = stateFile (folder, "settled");
    write (crowded, document (records, {}));
    write (settled, document ({}, records));

    std::vector<juce::File> orphans;

    for (const int n : { 3000, 10000 })
    {
        juce::Array<juce::var> plantedOrphans;

        for (int i = 0; i < n; ++i)
            plantedOrphans.add (plantedOrphan (i));

        orphans.push_back (stateFile (folder, "orphans-" + juce::String (n)));
        write (orphans.back(), document (plantedOrphans, {}));
    }

    juce::Array<juce::var> madeUpRecords;

    for (int i = 0; i < crowd; ++i)
        madeUpRecords.add (madeUpUsersInstall (i));

    const auto madeUp = stateFile (folder, "made-up-users");
    const auto usual = stateFile (folder, "usual");
    write (madeUp, document (madeUpRecords, {}));
    write (usual, document ({}, {}));
    std::printf ("made-up users' installs: %d, %lld bytes\n", crowd, (long long) madeUp.getSize());

    std::printf ("state files: %d active records %lld bytes; orphans 3,000 %lld bytes, 10,000 %lld bytes\n",
                 crowd,
                 (long long) crowded.getSize(),
                 (long long) orphans[0].getSize(),
                 (long long) orphans[1].getSize());

    std::vector<double> crowdedMs, settledMs, oneAtATimeMs, heldLoadMs, freeLoadMs, heldCloseMs, freeCloseMs;
    std::vector<double> madeUpMs, usualMs, tickAfterMs, tickKeptMs;
    int madeUpLeft = -1;
    std::vector<Follow> follows[2];

    for (int round = 0; round < rounds; ++round)
    {
        {
            std::unique_ptr<backend::StateStore> store;
            madeUpMs.push_back (load (madeUp, &store));
            madeUpLeft = store->getActiveJobs().size();
            tickAfterMs.push_back (tickMs (*store, false));

            // As a load that kept them left the store.
            {
                const juce::ScopedLock sl (backend::StateStoreAccess::lock (*store));
                backend::StateStoreAccess::document (*store) = document (madeUpRecords, {});
            }

            tickKeptMs.push_back (tickMs (*store, true));
            backend::StateStoreAccess::document (*store) = document ({}, {});
            store->limitLockWaits (0);
            usualMs.push_back (load (usual));
        }

        crowdedMs.push_back (load (crowded));
        settledMs.push_back (load (settled));

        // The old loop is quadratic: a tenth of the records, scaled up by the square.
        juce::Array<juce::var> tenth;

        for (int i = 0; i < crowd / 10; ++i)
            tenth.add (planted (i));

        oneAtATimeMs.push_back (settleOneAtATime (tenth) * 100.0);

        for (int i = 0; i < 2; ++i)
            follows[i].push_back (follow (orphans[(size_t) i]));

        // A lock another member holds, and the same free: a first start (no file yet, so the
        // load saves), then closing.
        for (const bool held : { true, false })
        {
            const auto copy = stateFile (folder, held ? "held" + juce::String (round) : "free" + juce::String (round));
            copy.getParentDirectory().createDirectory();
            backend::StateStore store (copy);
            std::unique_ptr<kestro::platform::FileLock> other;

            if (held)
                other = std::make_unique<kestro::platform::FileLock> (store.getLockFile(), 0);

            (held ? heldLoadMs : freeLoadMs).push_back (timeMs ([&]
                                                                { store.load(); }));
            // The saving thread's last save, then the store's own.
            (held ? heldCloseMs : freeCloseMs).push_back (timeMs ([&]
                                                                  {
                                                                      store.limitLockWaits (2000);
                                                                      store.save();
                                                                      store.save(); }));
            store.limitLockWaits (0);
        }
    }

        std::printf ("100,000 made-up users' installs: load %.0f ms, the usual load %.0f ms: %+.0f ms (goal within 500), %d left active; "
                     "a progress tick's reading %.3f ms (goal 1), as when the load kept them %.1f ms\n",
                     median (madeUpMs),
                     median (usualMs),
                     median (madeUpMs) - median (usualMs),
                     madeUpLeft,
                     median (tickAfterMs),
                     median (tickKeptMs));

        std::printf ("100,000 active records: load %.0f ms (goal 1000); the same settled already %.0f ms; "
                     "settling one at a time as before (from a tenth, x100) %.0f ms\n",
                     median (crowdedMs),
                     median (settledMs),
                     median (oneAtATimeMs));

        for (int i = 0; i < 2; ++i)
        {
            std::vector<double> loadMs, lookUpMs, followMs;
            int notices = 0, queries = 0;

            for (const auto& f : follows[i])
            {
                loadMs.push_back (f.loadMs);
                lookUpMs.push_back (f.lookUpMs);
                followMs.push_back (f.followMs);
                notices = juce::jmax (notices, f.notices);
                queries = juce::jmax (queries, f.queries);
            }

            std::printf ("%d planted orphans: load %.0f ms, message thread's look-up %.1f ms, follow to its notice %.0f ms (worker), "
                         "%d notice(s), %d question(s) to the service\n",
                         i == 0 ? 3000 : 10000,
                         median (loadMs),
                         median (lookUpMs),
                         median (followMs),
                         notices,
                         queries);
        }

        std::printf ("lock held by another member: load %.1f ms (free %.1f ms); closing saves %.0f ms (free %.1f ms; goal 3000)\n",
                     median (heldLoadMs),
                     median (freeLoadMs),
                     median (heldCloseMs),
                     median (freeCloseMs));

        folder.deleteRecursively();
        return 0;
    }
