/*
 * Starts the app's downloads, installs, uninstalls and scans as jobs on a job manager, and keeps
 * their records and the latest scan in the state store. Starting product work registers an active
 * record first and then queues the job under the same id, which is how cancelling finds both.
 * Scans have no record: they carry the cancel count from when they were queued, and their results
 * reach the store before the caller hears of them. Jobs hold plain pointers to the store, scanner
 * and downloader, so the destructor stops and waits for work before it lets those go. The alive
 * token tells callbacks that arrive late whether the facade still exists.
 */
#include "backend/BackendFacade.h"

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "backend/DiagnosticsLog.h"
#include "backend/ExpansionPackInstallJob.h"
#include "backend/ExpansionPackUninstallJob.h"
#include "backend/HttpUrlDownloader.h"
#include "backend/InstallFormatDefaults.h"
#include "backend/InstrumentInstallJob.h"
#include "backend/InstrumentUninstallJob.h"
#include "backend/JobManager.h"
#include "backend/JobRecord.h"
#include "backend/LeftoverWork.h"
#include "backend/PresetPackInstallJob.h"
#include "backend/PresetPackUninstallJob.h"
#include "backend/StateIds.h"
#include "backend/StateSaver.h"
#include "backend/StateStore.h"
#include "backend/installer/HelperLifecycle.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "backend/scanning/PluginScanner.h"
#include "backend/scanning/ScanDiffEngine.h"

#include <juce_events/juce_events.h>

#include <mutex>
#include <vector>

namespace backend
{
namespace installer
{
    std::shared_ptr<IPrivilegedInstallerService> getPrivilegedInstallerService()
    {
        // The lock covers both the test and the making, so two threads asking at once get the same
        // service. The static pointer keeps it for the life of the process, even when no facade
        // holds it.
        static std::mutex mutex;
        static std::shared_ptr<IPrivilegedInstallerService> service;
        const std::lock_guard<std::mutex> guard (mutex);

        if (service == nullptr)
            service = std::make_shared<WindowsPrivilegedInstallerService>();

        return service;
    }
} // namespace installer

namespace
{
    // Names the pool knows these jobs by. isFullScanRunning looks for the two full scan names, so
    // a scan queued under another name does not count there.
    constexpr const char* backendJobName = "BackendJob";
    constexpr const char* fullScanJobName = "FullPluginScan";
    constexpr const char* pluginScanJobName = "PluginScan";
    constexpr const char* targetedScanJobName = "TargetedPluginScan";
    constexpr const char* flushJobName = "FlushState";
    const juce::String cancelledByUser = "Cancelled by user.";

    // How a scan enters the store: latest replaces the whole stored scan, mergedIntoLatest adds to
    // it. A scan of one product needs the second, or it would wipe what is known of the others.
    enum class StoreAs
    {
        latest,
        mergedIntoLatest
    };

    /** Stores a successful scan, then hands it on. The store keeps a copy of its own, so
        what the caller is handed is never edited by a later job. */
    BackendFacade::ScanDone storingCompletion (StateStore* store, StoreAs how, BackendFacade::ScanDone onDone)
    {
        // A failed or cancelled scan skips the store, so the last good scan stays, but its result
        // still goes to onDone. The store is updated first, so code in onDone that reads the
        // latest scan sees this one.
        return [store, how, onDone = std::move (onDone)] (juce::Result result, juce::var scan)
        {
            if (result.wasOk())
            {
                if (how == StoreAs::latest)
                    store->setLatestScan (scan.clone());
                else
                    store->mergeIntoLatestScan (scan.clone());
            }

            if (onDone)
                onDone (result, scan);
        };
    }
} // namespace

// No permission prompt exists here: registering the service is an administrator's step.
const char* const BackendFacade::helperFailureText = "This app needs a helper to install products. Restart the app and try again. If that doesn't work, reinstall this app.";
const char* const BackendFacade::helperNotSetUpText = InstallTexts::helperNotSetUp;

juce::File BackendFacade::getStateFile()
{
    // When the common folder can't be found the answer is an empty File, rather than a path built
    // from the file's name alone.
    const auto folder = installer::HelperLifecycle::getCommonAppDataFolder ("Kestro Installer");
    return folder == juce::File() ? juce::File() : folder.getChildFile ("state.kestro");
}

//==============================================================================
BackendFacade::BackendFacade (kestro::licensing::ApiClient& apiToUse, const InstallFormatDefaults& defaults, Options options)
    : api (apiToUse),
      formatDefaults (defaults),
      installerService (options.installerService != nullptr ? std::move (options.installerService)
                                                            : installer::getPrivilegedInstallerService()),
      makeHelperLifecycle (options.makeHelperLifecycle != nullptr ? std::move (options.makeHelperLifecycle)
                                                                  : []() -> std::unique_ptr<installer::IHelperLifecycle>
                           { return std::make_unique<installer::HelperLifecycle>(); }),
      stateStore (std::make_unique<StateStore> (getStateFile())),
      stateSaver (std::make_unique<StateSaver> (*stateStore)),
      jobManager (std::make_shared<JobManager>()),
      pluginScanner (std::make_shared<PluginScanner>()),
      downloader (std::make_unique<HttpUrlDownloader>())
{
    // A lasting change just asks the saver for a save, so the code that made the change does not
    // wait for the file to be written. The saver is held by plain pointer and has to exist for as
    // long as changes can come.
    stateStore->onLastingChange = [saver = stateSaver.get()]
    { saver->requestSave(); };
}

BackendFacade::~BackendFacade()
{
    // Cleared before anything is torn down: progress messages and the load's completion test this
    // token, and must find it false once the saver and the listeners' side may be gone.
    alive->store (false);

    // Stops the manager from going on with its work before the rest is taken down; the wait for a
    // job still running comes further below, after the save.
    if (jobManager != nullptr)
        jobManager->shutdown();

    // A followed install only waits: it leaves its record active for the next start.
    orphanedInstalls.reset();

    if (helperLifecycle != nullptr)
        helperLifecycle->shutdown();

    // Saved before any further wait, so a job that never returns costs no history. Another
    // program holding the lock for long costs this closing a couple of seconds, not more: every
    // save from here on (the saving thread's last, the store's own) gives up by then.
    if (stateStore != nullptr)
    {
        // Set before the save below, which is the first to need the shorter limit.
        stateStore->limitLockWaits (closingLockWaitMs);

        // A failed save is logged and closing goes on, as there is no one left to report it to.
        if (const auto saved = stateStore->save(); saved.failed())
            juce::Logger::writeToLog ("The state could not be saved on closing: " + saved.getErrorMessage());
    }

    // A job still running now waits on something that may never answer, such as a wedged
    // service: the window closes all the same, and what the job uses is left to it (reachable,
    // never destroyed) instead of being destroyed under it.
    if (jobManager != nullptr && ! jobManager->waitUntilIdle (JobManager::exitWaitMs))
    {
        struct LeftToARunningJob
        {
            std::shared_ptr<JobManager> jobs;
            std::shared_ptr<PluginScanner> scanner;
            std::unique_ptr<installer::IHelperLifecycle> lifecycle;
            std::unique_ptr<StateStore> store;
            std::unique_ptr<StateSaver> saver;
        };

        // Allocated with new and not deleted, so no static destructor takes these objects from the
        // running job when the process exits. The moved members are null afterwards, and the
        // resets further down do nothing for them.
        static auto* const left = new std::vector<LeftToARunningJob>();
        left->push_back ({ std::move (jobManager), std::move (pluginScanner), std::move (helperLifecycle), std::move (stateStore), std::move (stateSaver) });
    }

    // Nothing changes the store any more: a save still asked for is made now.
    stateSaver.reset();

    // The job thread goes first: a job that outlived the shut-down wait still uses the
    // scanner, the downloader and the state store, so nothing it uses may go before it.
    jobManager.reset();
    helperLifecycle.reset();
    pluginScanner.reset();
    downloader.reset();
}

// Sets up the helper and queues the loading of the state. The two outcomes travel apart:
// onComplete gets the result of the load, while helper trouble goes to onFailure, so a machine
// without a working helper still gets its state loaded.
void BackendFacade::initialise (std::function<void (juce::Result)> onComplete)
{
    auto* store = stateStore.get();
    auto* saver = stateSaver.get();

    // Registering the service (as root) makes the shared state folder for the users' group; a
    // state save that came first would make it root's alone, and registering leaves an existing
    // folder as it is.
    helperLifecycle = makeHelperLifecycle();
    const auto installed = helperLifecycle->install();

    // The saving thread then spends the first save's extra work (the first write of a long
    // history) at once, not when the first finished job asks for a save; but only once the
    // completion has read what it needs: priming holds the store for the whole text of a large
    // catalog's state, seconds in which the window would wait for it.
    jobManager->runJob ([store]
                        { return std::make_pair (store->load(), juce::var()); },
                        [onComplete, saver, token = alive] (juce::Result result, juce::var)
                        {
                            if (onComplete)
                                onComplete (result);

                            // The saver is a plain pointer, and the facade may have been destroyed
                            // before this completion runs or by onComplete itself. The destructor
                            // clears the token before it frees the saver, so a true token means
                            // the pointer still holds.
                            if (token->load())
                                saver->requestPrime();
                        },
                        backendJobName);

    // A service that is not registered and could not be needs the machine set up; one that is
    // registered and does not run may start on the next try.
    if (installed.failed() && onFailure)
    {
        // Returns after one report: trying to start a helper that could not be registered would
        // give a second message for the same cause. The load queued above goes on regardless.
        onFailure (reportFailure (helperNotSetUpText, "Failed to initialise privileged helper tool: " + installed.getErrorMessage(), "helper", {}, {}));
        return;
    }

    // The text depends on whether the helper is installed: if it is, the user is told to restart
    // and try again; if not, that the machine needs setting up.
    if (const auto running = helperLifecycle->ensureRunning(); running.failed() && onFailure)
        onFailure (reportFailure (helperLifecycle->isInstalled() ? helperFailureText : helperNotSetUpText,
                                  "Failed to ensure helper is running: " + running.getErrorMessage(),
                                  "helper",
                                  {},
                                  {}));
}

void BackendFacade::removeLeftoverWork (const juce::File& downloadFolder)
{
    auto* store = stateStore.get();

    // The records are read when the job runs, not when it is queued, so a download folder recorded
    // in between is searched too.
    jobManager->runJob ([store, downloadFolder]
                        {
                            juce::Array<juce::File> folders { downloadFolder };

                            const auto snapshot = store->snapshotFor (std::nullopt);

                            // Past downloads may have gone to other folders than the current one,
                            // so each recorded folder joins the list once. Empty or relative texts
                            // are passed over, because a juce::File has to be made from an
                            // absolute path.
                            if (const auto* downloads = snapshot[StateIds::downloads].getArray())
                                for (const auto& entry : *downloads)
                                    if (const auto recorded = entry[StateIds::downloadFolder].toString(); juce::File::isAbsolutePath (recorded))
                                        folders.addIfNotAlreadyThere (juce::File (recorded));

                            for (const auto& removed : LeftoverWork::removeUnowned (folders))
                                juce::Logger::writeToLog ("Removed what an interrupted job left: " + removed.getFullPathName());

                            return std::make_pair (juce::Result::ok(), juce::var()); },
                        nullptr,
                        backendJobName);
}

//==============================================================================
void BackendFacade::startDownloadMulti (const kestro::licensing::ProductModel& product,
                                        const juce::Array<ResourceToDownload>& resources,
                                        juce::WeakReference<DownloadJob::Listener> listener)
{
    // Registered before the job is queued, so its record is there by the time the job first
    // reports to it.
    const auto jobId = registerJob (createJobRecord ("download", product.id, product.title));
    // The job asks the API through this pointer when it runs, possibly long after this call, so
    // the client has to outlive the queued jobs. The product id is captured as a copy.
    auto* client = &api;
    const auto productId = juce::String (product.id);

    jobManager->addJob (new DownloadJob (
        stateStore.get(),
        product,
        resources,
        jobId,
        listener,
        [client, productId]
        { return client->fetchS3Resource (productId); },
        downloader.get()));
}

void BackendFacade::startInstall (const kestro::licensing::ProductModel& product,
                                  const juce::Array<juce::File>& downloadedFiles,
                                  InstallFormats formats,
                                  juce::WeakReference<InstallJob::Listener> listener)
{
    // The record exists before the kind of job is chosen, and its id is the link between the two.
    // A preset pack is tested for first, then an expansion pack; whatever is neither is installed
    // as an instrument.
    const auto jobId = registerJob (createJobRecord ("install", product.id, product.title));
    auto service = installerService;
    juce::ThreadPoolJob* job = nullptr;

    // The formats matter to instruments alone: the two pack jobs are made without them.
    if (product.isPresetPack())
    {
        job = new PresetPackInstallJob (stateStore.get(), product, jobId, downloadedFiles, listener, service, pluginScanner.get());
    }
    else if (product.isSoundExpansionPack())
    {
        job = new ExpansionPackInstallJob (stateStore.get(), product, jobId, downloadedFiles, listener, service, pluginScanner.get());
    }
    else
    {
        // Only what this system uses reaches the installer and the record.
        formats = (formats.anyInstallable() ? formats : formatDefaults.getInstallFormats()).installedHere();

        // Formats and version are written to the record before the job is queued, so an install
        // cut short leaves behind what it was installing. When the caller's formats hold nothing
        // installable, the defaults stand in for them.
        auto* fields = new juce::DynamicObject();
        fields->setProperty (StateIds::formats, formatsToVar (formats));
        fields->setProperty (StateIds::version, product.version);
        stateStore->updateJob (jobId, juce::var (fields));

        job = new InstrumentInstallJob (stateStore.get(), product, downloadedFiles, jobId, formats, listener, service, pluginScanner.get());
    }

    jobManager->addJob (job);
}

void BackendFacade::startUninstall (const kestro::licensing::ProductModel& product,
                                    juce::WeakReference<UninstallJob::Listener> listener)
{
    // Goes the same way as an install, with the kinds tested in the same order so that a product
    // is removed by the counterpart of the job that installed it. These jobs get no scanner.
    const auto jobId = registerJob (createJobRecord ("uninstall", product.id, product.title));
    auto service = installerService;
    juce::ThreadPoolJob* job = nullptr;

    if (product.isPresetPack())
        job = new PresetPackUninstallJob (stateStore.get(), product, jobId, listener, service);
    else if (product.isSoundExpansionPack())
        job = new ExpansionPackUninstallJob (stateStore.get(), product, jobId, listener, service);
    else
        job = new InstrumentUninstallJob (stateStore.get(), product, jobId, listener, service);

    jobManager->addJob (job);
}

void BackendFacade::followOrphanedInstalls (std::vector<OrphanedInstallFollower::Install> installs,
                                            juce::WeakReference<InstallJob::Listener> listener)
{
    // Inserting an id succeeds once, so an install already handed over is dropped here. After a
    // call with A and B, a call with B and C queues C alone. The ids are kept when following ends,
    // so the same record is not followed twice by this facade.
    std::vector<OrphanedInstallFollower::Install> unfollowed;

    for (auto& install : installs)
        if (followedOrphans.insert (install.record[StateIds::jobId].toString()).second)
            unfollowed.push_back (std::move (install));

    if (unfollowed.empty())
        return;

    // Following means waiting, so it has a pool of its own and does not hold up the job manager's
    // queue. With one thread, a later batch starts once the earlier one is done. The pool is made
    // on first need and taken down in the destructor while the store and scanner still exist.
    if (orphanedInstalls == nullptr)
        orphanedInstalls = std::make_unique<kestro::JoiningThreadPool> (1);

    orphanedInstalls->addJob (new OrphanedInstallFollower (*stateStore, std::move (unfollowed), listener, installerService, pluginScanner.get()), true);
}

juce::String BackendFacade::registerJob (const juce::var& record)
{
    // The record must already carry its job id, as the returned id is read from it and not made
    // here.
    stateStore->addActiveJob (record);
    return record[StateIds::jobId].toString();
}

void BackendFacade::updateJob (const juce::String& jobId, const juce::var& fields) { stateStore->updateJob (jobId, fields); }

juce::var BackendFacade::getState() const { return stateStore->snapshot(); }

// True means the cancel was accepted, not that the job has ended. A running job is asked to stop,
// a waiting one is taken off and closed here, and an empty or unknown id gives false.
bool BackendFacade::cancelJob (const juce::String& jobId)
{
    if (jobId.isEmpty())
        return false;

    if (jobManager->isJobRunning (jobId))
    {
        // Written before the job is told: the other way round, a job that stopped at once could
        // have its final state overwritten with this one.
        stateStore->setJobState (jobId, JobStates::cancelling);
        return ! jobManager->isShuttingDown() && jobManager->cancelJob (jobId);
    }

    if (! jobManager->isShuttingDown() && jobManager->cancelJob (jobId))
    {
        // A job that had not started has no code running to record its end, so the record is
        // closed here; otherwise it would stay active.
        stateStore->markJobCancelled (jobId, cancelledByUser);
        return true;
    }

    return false;
}

bool BackendFacade::cancelProductJobs (const kestro::licensing::ProductModel& product)
{
    bool allCancelled = true;

    // The call stands left of && so that it is made for each record even after a failure: with
    // results true, false, true all three jobs are asked and the answer is false. A product
    // without active jobs gives true.
    for (const auto& record : stateStore->getActiveJobsForProduct (product.id))
        allCancelled = cancelJob (record[StateIds::jobId].toString()) && allCancelled;

    return allCancelled;
}

void BackendFacade::cancelAllWork()
{
    // Raised before the jobs are cancelled, so a waiting scan that gets its turn meanwhile already
    // sees the new count and gives up.
    ++*cancelGeneration;

    for (const auto& record : stateStore->getActiveJobs())
        cancelJob (record[StateIds::jobId].toString());

    // A running scan has no active record, so the loop above can't reach it; this interrupts
    // whatever the manager is running.
    jobManager->interruptRunningJob();
}

bool BackendFacade::isFullScanRunning() const
{
    // With false the pool also names jobs still waiting, so this is true from the moment a full
    // scan is queued. Targeted scans are left out.
    const auto names = jobManager->pool.getNamesOfAllJobs (false);
    return names.contains (fullScanJobName) || names.contains (pluginScanJobName);
}

//==============================================================================
void BackendFacade::runScan (Work work, ScanDone done, const juce::String& name)
{
    // The count is read here, on queueing, and compared when the job starts. Queued at 4 and
    // cancelled once, a scan finds 5 and fails without touching the disk; one queued after that
    // holds 5 and runs. The failure still reaches done, so a caller waiting for an answer gets
    // one.
    jobManager->runJob ([work = std::move (work), generation = cancelGeneration, queuedAt = cancelGeneration->load()]
                        {
                            if (generation->load() != queuedAt)
                                return std::make_pair (juce::Result::fail (cancelledByUser), juce::var());

                            return work(); },
                        std::move (done),
                        name);
}

BackendFacade::ScanProgress BackendFacade::makeProgressForwarder (ScanProgress onProgress) const
{
    // An empty function tells the scanner that nobody listens and saves posting messages that
    // would do nothing.
    if (! onProgress)
        return {};

    return [onProgress, token = alive] (float progress, const juce::Array<juce::var>& entries)
    {
        // Scans report from the job's thread, so the values are copied into a message and the scan
        // does not wait for it. The token is tested on delivery, as the facade may be destroyed on
        // the message thread while the message is queued.
        juce::MessageManager::callAsync ([onProgress, token, progress, entries]
                                         {
                                                 if (token->load())
                                                     onProgress (progress, entries); });
    };
}

void BackendFacade::scanInstalledProducts (const kestro::licensing::ProductsModel& products,
                                           ScanOptions options,
                                           ScanProgress onProgress,
                                           ScanDone onDone)
{
    // Roots and product list are taken now, on the caller's side: the job may start much later,
    // when the caller's model has changed or gone.
    auto roots = stateStore->getScanRoots();
    auto forwarder = makeProgressForwarder (std::move (onProgress));
    auto list = products.products;
    auto* scanner = pluginScanner.get();
    auto* store = stateStore.get();

    // The exit check is fetched inside the job, since it belongs to the job running at that moment
    // and not to the thread that queues it.
    runScan ([scanner, list, roots, options, forwarder]
             { return scanner->scanProducts (list, roots, options, forwarder, JobManager::getCurrentShouldExit()); },
             storingCompletion (store, StoreAs::latest, std::move (onDone)),
             fullScanJobName);
}

void BackendFacade::scanInstalledProductsWithDiff (const kestro::licensing::ProductsModel& products,
                                                   ScanOptions options,
                                                   ScanProgress onProgress,
                                                   ScanDoneWithDiff onDone)
{
    // Read before the scan is queued, because the new scan is stored before the callback below
    // runs. Read there, it would be the new scan compared with itself.
    auto previous = stateStore->getLatestScan();

    scanInstalledProducts (products, options, std::move (onProgress), [previous, onDone] (juce::Result result, juce::var scan)
                           {
                                   // A failed scan has nothing to compare, so the difference is
                                   // void and the caller should look at the result first.
                                   const auto difference = result.wasOk() ? ScanDiffEngine::diff (previous, scan) : juce::var();

                                   if (onDone)
                                       onDone (result, scan, difference); });
}

void BackendFacade::removeInstalledInstrument (const kestro::licensing::ProductModel& product, ScanDone onDone)
{
    auto* store = stateStore.get();
    // Copied so that the job does not depend on the caller's product.
    const auto pluginName = product.pluginName;

    // Queued with runJob rather than runScan: the cancel count does not apply, so cancelling all
    // work does not make a waiting removal give up by itself. The store has already changed when
    // onDone is called, so nothing needs storing here.
    jobManager->runJob ([store, pluginName]
                        {
                 // The copy handed back is exactly what the removal left.
                 juce::var latest;
                 const auto removed = store->removeInstalledPlugin (pluginName, &latest);
                 return std::make_pair (removed, latest); },
                        std::move (onDone),
                        backendJobName);
}

void BackendFacade::flushState (std::function<void (juce::Result)> onComplete)
{
    auto* store = stateStore.get();

    // The save happens within the job, so the caller does not wait for the disk; its result, good
    // or bad, arrives through onComplete.
    jobManager->runJob ([store]
                        { return std::make_pair (store->save(), juce::var()); },
                        [onComplete] (juce::Result result, juce::var)
                        {
                            if (onComplete)
                                onComplete (result);
                        },
                        flushJobName);
}

void BackendFacade::scanInstalledPlugins (ScanOptions options, ScanProgress onProgress, ScanDone onDone)
{
    // The full scan reads its roots from a settings object, so they are wrapped under the same key
    // the state's settings use. The var owns the object and the job's copy keeps it alive.
    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty (StateIds::scanRoots, stateStore->getScanRoots());
    const juce::var scanSettings (settingsObject);

    auto forwarder = makeProgressForwarder (std::move (onProgress));
    auto* scanner = pluginScanner.get();
    auto* store = stateStore.get();

    // Runs without a product list, but its result replaces the latest scan just as a scan for
    // products does.
    runScan ([scanner, scanSettings, options, forwarder]
             { return scanner->fullScan (scanSettings, options, forwarder, JobManager::getCurrentShouldExit()); },
             storingCompletion (store, StoreAs::latest, std::move (onDone)),
             pluginScanJobName);
}

void BackendFacade::scanInstalledPluginTargeted (const kestro::licensing::ProductModel& product,
                                                 ScanOptions options,
                                                 ScanDone onDone)
{
    auto roots = stateStore->getScanRoots();
    // Shared rather than captured by value, so copying the work function does not copy the product
    // again; the job keeps it alive until it is done.
    auto target = std::make_shared<kestro::licensing::ProductModel> (product);
    auto* scanner = pluginScanner.get();
    auto* store = stateStore.get();

    // The result covers one product and is merged, leaving the stored entries of the others in
    // place. No progress is passed on.
    runScan ([scanner, target, roots, options]
             { return scanner->scanTargeted (*target, roots, options, JobManager::getCurrentShouldExit()); },
             storingCompletion (store, StoreAs::mergedIntoLatest, std::move (onDone)),
             targetedScanJobName);
}

void BackendFacade::scanInstalledPluginsWithDiff (ScanOptions options, ScanProgress onProgress, ScanDoneWithDiff onDone)
{
    // Taken before queueing for the same reason as in scanInstalledProductsWithDiff: by the time
    // the callback runs, a successful scan has replaced the stored one.
    auto previous = stateStore->getLatestScan();

    scanInstalledPlugins (options, std::move (onProgress), [previous, onDone] (juce::Result result, juce::var scan)
                          {
                                  if (onDone)
                                      onDone (result, scan, ScanDiffEngine::diff (previous, scan)); });
}
} // namespace backend
