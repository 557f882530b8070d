/*
 * Takes over installs whose program ended while the service ran their installers, and brings each
 * record to an end. The constructor reduces the records to what following needs; runJob then asks
 * the service about every open run in rounds, settling ended runs at once and unknown ones
 * together after the round. Settling changes the StateStore first and posts to the listener
 * afterwards, on the message thread. An exit request between queries leaves the open records
 * active.
 */
#include "backend/OrphanedInstallFollower.h"

#include "backend/DiagnosticsLog.h"
#include "backend/ExpansionPackInstallJob.h"
#include "backend/JobOwner.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/scanning/ScanDiffEngine.h"
#include "platform/Identity.h"
#include "shared/Versions.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace backend
{
namespace ids = StateIds;

namespace
{
    /** Posts call (listener&) to the message thread; dropped there when the listener has gone. */
    template <typename Call>
    void postTo (const juce::WeakReference<InstallJob::Listener>& listener, Call&& call)
    {
        // The weak reference is looked up on the message thread, when the call runs, not when it
        // is posted. By then this job may be gone, so callers capture copies, not references.
        juce::MessageManager::callAsync ([target = listener, call = std::forward<Call> (call)]() mutable
                                         {
            if (auto* l = target.get())
                call (*l); });
    }

    /** Whether the scan lists the maker's plug-in of that name at that version. */
    bool scanShowsVersion (const juce::var& scan, const juce::String& pluginName, const juce::String& version)
    {
        const auto* plugins = scan[ids::results][ids::plugins].getArray();

        if (plugins == nullptr || pluginName.isEmpty() || version.isEmpty())
            return false;

        for (const auto& element : *plugins)
        {
            const auto identity = element[ids::identity];

            // Versions are compared by value, with 0 meaning equal. An entry that fails here or in
            // the maker's test below doesn't end the search, as another maker's plug-in may bear
            // the same name.
            if (! element.isObject() || identity[ids::name].toString() != pluginName
                || kestro::compareVersions (identity[ids::version].toString(), version) != 0)
                continue;

            // The maker's test judges scan entries as a scan makes them, each with its "ok".
            auto entry = element.clone();
            // Set on a deep copy, so the scan passed in stays as it was.
            entry.getDynamicObject()->setProperty (ScanKeys::ok, true);

            if (isOwnVendorPlugin (entry))
                return true;
        }

        return false;
    }
} // namespace

OrphanedInstallFollower::OrphanedInstallFollower (StateStore& store,
                                                  std::vector<Install> toFollow,
                                                  juce::WeakReference<InstallJob::Listener> listenerToUse,
                                                  ServicePtr serviceToUse,
                                                  PluginScanner* scanner)
    : juce::ThreadPoolJob ("OrphanedInstallFollower"),
      stateStore (store),
      listener (std::move (listenerToUse)),
      service (std::move (serviceToUse)),
      pluginScanner (scanner)
{
    installs.reserve (toFollow.size());

    // Not const, because the product is moved out below; whatever is read from it, such as the
    // version, has to be read before that.
    for (auto& install : toFollow)
    {
        const auto& record = install.record;
        const auto& files = install.downloadedFiles;
        // A record made before installs kept their version is taken as being for the catalog's.
        const auto version = record.hasProperty (ids::version) ? record[ids::version].toString() : install.product.version;
        juce::StringArray receiptsBefore;

        if (const auto* names = record[ids::receiptsBefore].getArray())
            for (const auto& name : *names)
                receiptsBefore.add (name.toString());

        // The values follow the order of Followed's fields. The first download's folder stands for
        // them all; with no downloads it is an empty File.
        installs.push_back ({ std::move (install.product),
                              record[ids::jobId].toString(),
                              record[ids::runKey].toString(),
                              version,
                              (bool) record[ids::runIsLast],
                              files.isEmpty() ? juce::File() : files.getFirst().getParentDirectory(),
                              std::move (receiptsBefore) });
    }
}

juce::Array<juce::var> OrphanedInstallFollower::findOrphans (const StateStore& store)
{
    const auto user = kestro::platform::Identity::effectiveUserId();

    // The load adopted this user's orphans for this program; those another program adopted
    // are its own to follow.
    auto orphans = store.getActiveJobs ([user] (const juce::var& record)
                                        { return (bool) record[ids::orphaned] && JobOwner::userOf (record) == user && JobOwner::isThisProgram (record); });

    // The last record of a product is the one its program can have left running.
    std::unordered_set<int> seen;
    juce::Array<juce::var> followed;

    // Walks from the newest back, so the first record met of a product is its last one. Records
    // for products 7, 9, 7 give the third and the second; the reversal below puts them back in the
    // store's order, 9 then 7.
    for (int i = orphans.size(); --i >= 0;)
        if (seen.insert ((int) orphans.getReference (i)[ids::productId]).second)
            followed.add (orphans.getReference (i));

    std::reverse (followed.begin(), followed.end());
    return followed;
}

juce::ThreadPoolJob::JobStatus OrphanedInstallFollower::runJob()
{
    // All starts are posted before the first query, so a listener hears of an install's start
    // before its finish.
    for (const auto& install : installs)
        postTo (listener, [id = install.jobId, product = install.product] (InstallJob::Listener& l)
                { l.onInstallStarted (id, product); });

    // Pointers into installs, which stay valid because the vector isn't changed after
    // construction.
    std::vector<const Followed*> following;

    for (const auto& install : installs)
        following.push_back (&install);

    while (! following.empty())
    {
        std::vector<const Followed*> running, unknown;

        for (const auto* install : following)
        {
            // Runs already found unknown in this round aren't settled yet, so they stay active
            // too, along with those still running.
            if (shouldExit())
                return jobHasFinished;

            const auto run = service != nullptr ? service->queryInstallerRun (install->runKey) : Run();

            if (run.state == Run::State::running)
                running.push_back (install);
            else if (run.state == Run::State::unknown)
                unknown.push_back (install);
            else
                settleEnded (*install, run);
        }

        // With A running, B unknown and C completed, C has been settled in the loop, B is settled
        // here, and A alone goes into the next round.
        settleUnknown (unknown);
        following = std::move (running);

        if (! following.empty() && ! waitForNextRound())
            return jobHasFinished;
    }

    return jobHasFinished;
}

bool OrphanedInstallFollower::waitForNextRound()
{
    // Sleeps in 20 slices of 50 ms rather than one second, so that a closing program needn't wait
    // long for this job.
    for (int waited = 0; waited < pollIntervalMs; waited += 50)
    {
        if (shouldExit())
            return false;

        juce::Thread::sleep (50);
    }

    return ! shouldExit();
}

// Each case that returns true has both settled the record and posted the finished notice, so the
// caller drops the install from the next round.
bool OrphanedInstallFollower::settleEnded (const Followed& install, const Run& run)
{
    // The detail goes to the failure report alone; the record and the listener get the plain text.
    // The record is marked before the notice is posted, so whoever reacts to the notice can find
    // it settled.
    const auto failWith = [this, &install] (const juce::String& text, const juce::String& detail)
    {
        reportFailure (text, detail.isEmpty() ? text : detail, "install", install.product.title, install.jobId);
        stateStore.markJobFailed (install.jobId, text);
        postFinished (install, JobOutcome::failed (text));
    };

    switch (run.state)
    {
        case Run::State::completed:
        {
            // This run succeeded, but the installers due after it were never started, so the
            // install as a whole counts as failed.
            if (! install.runIsLast)
            {
                failWith (InstallTexts::interruptedBetweenInstallers, "The app stopped before every installer had run");
                return true;
            }

            if (install.product.isSoundExpansionPack())
            {
                // The call returns an error text, empty on success. It comes before
                // settleCompleted, so a pack whose location can't be taken fails with its
                // downloads still in place.
                if (const auto error = ExpansionPackInstallJob::takeInstalledLocation (stateStore, install.product, install.receiptsBefore); error.isNotEmpty())
                {
                    failWith (InstallTexts::generalInstallFailure, error);
                    return true;
                }
            }

            auto product = install.product;
            // Scanned while the record is still active, so the finished notice comes after the
            // scan. Its result isn't looked at: the service has already said that the run
            // completed.
            scanProductPlugins (pluginScanner, stateStore, product, [this]
                                { return shouldExit(); });
            settleCompleted (install);
            return true;
        }

        case Run::State::failed:
            failWith (InstallTexts::installerFailed, run.detail);
            return true;

        case Run::State::cancelled:
            stateStore.markJobCancelled (install.jobId, InstallTexts::installCancelled);
            postFinished (install, JobOutcome::cancelled (InstallTexts::installCancelled));
            return true;

        case Run::State::running:
        case Run::State::unknown:
            break;
    }

    return false;
}

void OrphanedInstallFollower::settleCompleted (const Followed& install)
{
    // The step after every successful install: only files in the folder of this install's
    // downloads are deleted, never whatever else a record may list.
    stateStore.deleteDownloads (install.product.id, install.downloadFolder);
    stateStore.markJobCompleted (install.jobId);
    postFinished (install, JobOutcome::succeeded());
}

void OrphanedInstallFollower::settleUnknown (const std::vector<const Followed*>& unknown)
{
    if (unknown.empty())
        return;

    // What the service can't tell, the disk may: the catalog shows what a scan finds there. An
    // instrument found at the version its last installer was run for has been installed; of
    // the rest neither a success nor a failure can be claimed. Those settle in one pass, and
    // one notice tells of them all.
    std::vector<const Followed*> untold;

    // Each product is scanned before it is judged, because the version test reads the store's
    // latest scan.
    for (const auto* install : unknown)
    {
        auto product = install->product;
        scanProductPlugins (pluginScanner, stateStore, product, [this]
                            { return shouldExit(); });

        // A pack's installer that ran to its end left its receipt (or the location was taken).
        const auto installed = product.isSoundExpansionPack()
                                   ? ExpansionPackInstallJob::takeInstalledLocation (stateStore, product, install->receiptsBefore).isEmpty()
                                   : scanShowsVersion (stateStore.getLatestScan(), product.pluginName, install->version);

        // Being found on disk isn't enough: if more installers were due after this run, the
        // install stays untold even when the version matches.
        if (install->runIsLast && installed)
            settleCompleted (*install);
        else
            untold.push_back (install);
    }

    if (untold.empty())
        return;

    std::set<juce::String> jobIds;
    juce::Array<kestro::licensing::ProductModel> products;

    for (const auto* install : untold)
    {
        reportFailure (InstallTexts::outcomeUnknown, "The helper doesn't know the installer run " + install->runKey, "install", install->product.title, install->jobId);
        jobIds.insert (install->jobId);
    }

    // One call settles all the untold records, picked by job id, so other active jobs are left
    // alone.
    stateStore.settleActiveJobs (JobStates::outcomeUnknown, InstallTexts::outcomeUnknown, [&jobIds] (const juce::var& record)
                                 { return jobIds.count (record[ids::jobId].toString()) != 0; });

    // Each install gets its own finished notice first; the single notice naming all the products
    // is posted after them.
    for (const auto* install : untold)
    {
        postFinished (*install, JobOutcome::unknown (InstallTexts::outcomeUnknown));
        products.add (install->product);
    }

    postTo (listener, [products] (InstallJob::Listener& l)
            { l.onInstallsOutcomeUnknown (products); });
}

void OrphanedInstallFollower::postFinished (const Followed& install, const JobOutcome& outcome)
{
    postTo (listener, [id = install.jobId, product = install.product, outcome] (InstallJob::Listener& l)
            { l.onInstallFinished (id, product, outcome); });
}
} // namespace backend
