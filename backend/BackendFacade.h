#pragma once

#include "backend/DownloadJob.h"
#include "backend/InstallFormats.h"
#include "backend/InstallJob.h"
#include "backend/OrphanedInstallFollower.h"
#include "backend/UninstallJob.h"
#include "backend/installer/IHelperLifecycle.h"
#include "backend/installer/IPrivilegedInstallerService.h"
#include "backend/scanning/ScanOptions.h"
#include "shared/JoiningThreadPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kestro::licensing
{
class ApiClient;
class ProductsModel;
} // namespace kestro::licensing

namespace backend
{
class HttpUrlDownloader;
class InstallFormatDefaults;
class JobManager;
class PluginScanner;
class StateSaver;
class StateStore;

namespace installer
{
    /** The one client of the privileged service for the whole process. */
    std::shared_ptr<IPrivilegedInstallerService> getPrivilegedInstallerService();
} // namespace installer

/** The one object through which the screens reach the backend: it owns the state store,
        the job manager, the plug-in scanner, the service lifecycle and the downloader, starts
        and cancels jobs, and runs the scans and state work as closures on the job thread.
        Every call is made on the message thread.

        What the screens are handed is theirs: the state and every scan they receive are
        copies that no job edits afterwards.
    */
class BackendFacade
{
public:
    using ScanProgress = std::function<void (float, const juce::Array<juce::var>&)>;
    using ScanDone = std::function<void (juce::Result, juce::var)>;
    using ScanDoneWithDiff = std::function<void (juce::Result, juce::var, juce::var)>;

    /** What a facade may be given instead of the real parts; empty members mean the real ones. */
    struct Options
    {
        /** The client of the privileged service its jobs use; empty: the process-wide one. */
        std::shared_ptr<installer::IPrivilegedInstallerService> installerService;

        /** Makes the service lifecycle in initialise; empty: the real registration. */
        std::function<std::unique_ptr<installer::IHelperLifecycle>()> makeHelperLifecycle;
    };

    /** Nothing is read and no work is queued until initialise. The format defaults (the
            user settings) must outlive the facade. */
    BackendFacade (kestro::licensing::ApiClient& api, const InstallFormatDefaults& formatDefaults, Options options = {});

    /** Stops the job manager (waiting for a running job), then frees the rest; the state
            store saves the state file as it goes. While the facade lives, the state file is
            saved off the message thread after each piece of lasting work (see StateSaver). */
    ~BackendFacade();

    /** Installs the privileged service on this thread, queues the state load (onComplete
            gets its result), then starts the service. */
    void initialise (std::function<void (juce::Result)> onComplete);

    /** Queues the removal of partial downloads (in this folder and the folders of the stored
            downloads) and extraction folders that no running job owns: what a killed program left. */
    void removeLeftoverWork (const juce::File& downloadFolder);

    /** Called on the message thread with a customer text when preparing the service fails. */
    std::function<void (juce::String)> onFailure;

    //==============================================================================
    void startDownloadMulti (const kestro::licensing::ProductModel& product,
                             const juce::Array<ResourceToDownload>& resources,
                             juce::WeakReference<DownloadJob::Listener> listener);

    /** With no installable format chosen, the format defaults are used. */
    void startInstall (const kestro::licensing::ProductModel& product,
                       const juce::Array<juce::File>& downloadedFiles,
                       InstallFormats formats,
                       juce::WeakReference<InstallJob::Listener> listener);

    void startUninstall (const kestro::licensing::ProductModel& product,
                         juce::WeakReference<UninstallJob::Listener> listener);

    /** Follows the installs that an ended program left running in the service ("orphaned"
            records, OrphanedInstallFollower::findOrphans), all in one job: each record is
            settled, and the listener told, once its run has ended. Each record is followed
            once; the wait takes no place in the job queue. */
    void followOrphanedInstalls (std::vector<OrphanedInstallFollower::Install> installs,
                                 juce::WeakReference<InstallJob::Listener> listener);

    /** Adds the record to the active jobs; returns its job id. */
    juce::String registerJob (const juce::var& record);

    void updateJob (const juce::String& jobId, const juce::var& fields);

    /** A deep copy of the state document, taken under the store's lock: changing it changes
            nothing stored. */
    juce::var getState() const;

    /** A queued job is removed and its record cancelled; a running one is told to exit and
            its record shows "cancelling" until the job ends itself. */
    bool cancelJob (const juce::String& jobId);

    /** Cancels every active job of the product; false when any could not be cancelled. */
    bool cancelProductJobs (const kestro::licensing::ProductModel& product);

    /** Cancels every job as cancelJob does and stops every scan: a running one is told to
            exit, queued ones complete with "Cancelled by user." without running. State work
            (load, save, removals) still runs. Does not wait. */
    void cancelAllWork();

    //==============================================================================
    // Scans and state work, run on the job thread and reported on the message thread.
    void scanInstalledProducts (const kestro::licensing::ProductsModel& products,
                                ScanOptions options,
                                ScanProgress onProgress,
                                ScanDone onDone);

    void scanInstalledProductsWithDiff (const kestro::licensing::ProductsModel& products,
                                        ScanOptions options,
                                        ScanProgress onProgress,
                                        ScanDoneWithDiff onDone);

    void removeInstalledInstrument (const kestro::licensing::ProductModel& product, ScanDone onDone);

    void flushState (std::function<void (juce::Result)> onComplete);

    void scanInstalledPlugins (ScanOptions options, ScanProgress onProgress, ScanDone onDone);

    void scanInstalledPluginTargeted (const kestro::licensing::ProductModel& product,
                                      ScanOptions options,
                                      ScanDone onDone);

    void scanInstalledPluginsWithDiff (ScanOptions options, ScanProgress onProgress, ScanDoneWithDiff onDone);

    /** True while a full scan (of the products or of every plug-in) is queued or running. */
    bool isFullScanRunning() const;

    //==============================================================================
    StateStore& getStateStore() const noexcept { return *stateStore; }
    StateSaver& getStateSaver() const noexcept { return *stateSaver; }
    JobManager& getJobManager() const noexcept { return *jobManager; }
    std::shared_ptr<PluginScanner> getPluginScanner() const noexcept { return pluginScanner; }

    /** The client of the privileged service that jobs of this facade use. */
    std::shared_ptr<installer::IPrivilegedInstallerService> getInstallerService() const noexcept { return installerService; }

    /** <commonAppData>/Kestro/Kestro Installer/state.kestro (empty when unknown). */
    static juce::File getStateFile();

    /** How long closing waits for another program's save (the lock) before it gives up saving. */
    static constexpr int closingLockWaitMs = 2000;

    /** Shown when the service is registered but does not run. */
    static const char* const helperFailureText;
    /** Shown when the service is not registered and could not be: the machine needs its administrator. */
    static const char* const helperNotSetUpText;

private:
    using Work = std::function<std::pair<juce::Result, juce::var>()>;

    /** Queues a scan that completes with a cancel instead of running once cancelAllWork
            was called after it was queued. */
    void runScan (Work work, ScanDone done, const juce::String& name);

    ScanProgress makeProgressForwarder (ScanProgress onProgress) const;

    kestro::licensing::ApiClient& api;
    const InstallFormatDefaults& formatDefaults;
    const std::shared_ptr<installer::IPrivilegedInstallerService> installerService;
    const std::function<std::unique_ptr<installer::IHelperLifecycle>()> makeHelperLifecycle;

    std::unique_ptr<StateStore> stateStore;
    // Saves the store after each piece of lasting work; the store's change hook refers to it.
    std::unique_ptr<StateSaver> stateSaver;
    std::shared_ptr<JobManager> jobManager;
    std::shared_ptr<PluginScanner> pluginScanner;
    std::unique_ptr<installer::IHelperLifecycle> helperLifecycle;
    std::unique_ptr<HttpUrlDownloader> downloader;
    // Made at the first orphaned install; stopped before the store goes.
    std::unique_ptr<kestro::JoiningThreadPool> orphanedInstalls;
    std::set<juce::String> followedOrphans; // job ids, on the message thread

    // Cleared first in the destructor: progress posted before then is dropped on delivery.
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // Raised by cancelAllWork; a closure queued under an older value does not run.
    const std::shared_ptr<std::atomic<int>> cancelGeneration = std::make_shared<std::atomic<int>> (0);

    JUCE_DECLARE_NON_COPYABLE (BackendFacade)
};
} // namespace backend
