#pragma once

#include "backend/DownloadJob.h"
#include "backend/HttpUrlDownloader.h"
#include "backend/InstallJob.h"
#include "backend/InstrumentInstallJob.h"
#include "backend/UninstallJob.h"
#include "backend/installer/IHelperLifecycle.h"
#include "backend/installer/IPrivilegedInstallerService.h"
#include "backend/scanning/PluginScanner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kestro::licensing
{
class ApiClient;
class ProductsModel;
} // namespace kestro::licensing

namespace kestro::gui
{
class UserSettings;
}

namespace backend
{
class JobManager;
class StateStore;

namespace installer
{
    /** The one client of the privileged service for the whole process. */
    std::shared_ptr<IPrivilegedInstallerService> getPrivilegedInstallerService();

    /** Test seam: the client handed out from now on; null goes back to the real one. */
    void setPrivilegedInstallerServiceForTests (std::shared_ptr<IPrivilegedInstallerService> service);
} // namespace installer

/** The one object through which the screens reach the backend: it owns the state store,
        the job manager, the plug-in scanner, the service lifecycle and the downloader, starts
        and cancels jobs, and runs the scans and state work as closures on the job thread.
        Every call is made on the message thread.
    */
class BackendFacade
{
public:
    using ScanProgress = std::function<void (float, const juce::Array<juce::var>&)>;
    using ScanDone = std::function<void (juce::Result, juce::var)>;
    using ScanDoneWithDiff = std::function<void (juce::Result, juce::var, juce::var)>;

    /** Nothing is read and no work is queued until initialise. */
    BackendFacade (kestro::licensing::ApiClient& api, kestro::gui::UserSettings& settings);

    /** Stops the job manager (waiting for a running job), then frees the rest; the state
            store saves the state file as it goes. */
    ~BackendFacade();

    /** Queues the state load (onComplete gets its result), then installs and starts the
            privileged service on this thread. */
    void initialise (std::function<void (juce::Result)> onComplete);

    void startDownloadMulti (const kestro::licensing::ProductModel& product,
                             const juce::Array<ResourceToDownload>& resources,
                             juce::WeakReference<DownloadJob::Listener> listener);

    void startInstall (const kestro::licensing::ProductModel& product,
                       const juce::Array<juce::File>& downloadedFiles,
                       InstrumentInstallJob::Formats formats,
                       juce::WeakReference<InstallJob::Listener> listener);

    void startUninstall (const kestro::licensing::ProductModel& product,
                         juce::WeakReference<UninstallJob::Listener> listener);

    /** Adds the record to the active jobs; returns its job id. */
    juce::String registerJob (const juce::var& record);

    void updateJob (const juce::String& jobId, const juce::var& fields);

    /** The live state document (shared, not a copy). */
    juce::var getState();

    /** A queued job is removed and its record cancelled; a running one is told to exit and
            its record shows "cancelling" until the job ends itself. */
    bool cancelJob (const juce::String& jobId);

    /** Cancels every active job of the product; false when any could not be cancelled. */
    bool cancelProductJobs (const kestro::licensing::ProductModel& product);

    //==============================================================================
    // Scans and state work, run on the job thread and reported on the message thread.
    void scanInstalledProducts (const kestro::licensing::ProductsModel& products,
                                PluginScanner::ScanOptions options,
                                ScanProgress onProgress,
                                ScanDone onDone);

    void scanInstalledProductsWithDiff (const kestro::licensing::ProductsModel& products,
                                        PluginScanner::ScanOptions options,
                                        ScanProgress onProgress,
                                        ScanDoneWithDiff onDone);

    void removeInstalledInstrument (const kestro::licensing::ProductModel& product, ScanDone onDone);

    void flushState (std::function<void (juce::Result)> onComplete);

    void scanInstalledPlugins (PluginScanner::ScanOptions options, ScanProgress onProgress, ScanDone onDone);

    void scanInstalledPluginTargeted (const kestro::licensing::ProductModel& product,
                                      PluginScanner::ScanOptions options,
                                      ScanDone onDone);

    void scanInstalledPluginsWithDiff (PluginScanner::ScanOptions options, ScanProgress onProgress, ScanDoneWithDiff onDone);

    /** <commonAppData>/Kestro/Kestro Installer/state.kestro (empty when unknown). */
    static juce::File getStateFile();

    static const char* const helperFailureText;

    //==============================================================================
    std::function<void (juce::String)> onFailure;
    kestro::licensing::ApiClient& api;
    kestro::gui::UserSettings& settings;
    std::unique_ptr<StateStore> stateStore;
    std::shared_ptr<JobManager> jobManager;
    std::shared_ptr<PluginScanner> pluginScanner;
    std::unique_ptr<installer::IHelperLifecycle> helperLifecycle;
    HttpUrlDownloader downloader;

    /** Makes the service lifecycle in initialise; tests put a stand-in here. */
    std::function<std::unique_ptr<installer::IHelperLifecycle>()> makeHelperLifecycle;

private:
    ScanProgress makeProgressForwarder (ScanProgress onProgress) const;
    juce::var takeScanRoots() const;
    juce::var takePreviousScan() const;

    // Cleared first in the destructor: progress posted before then is dropped on delivery.
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (BackendFacade)
};
} // namespace backend
