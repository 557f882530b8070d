/*
 * Runs installs and uninstalls through the backend facade and passes their progress on to
 * listeners. An install either starts at once from the completed download in the state store or
 * parks its formats by product id until the download's success notice picks them up. When an
 * instrument's job ends, the inventory gets a new scan before listeners hear of the completion.
 * That work finishes in later callbacks, which hold a weak reference and do nothing once the
 * controller is gone.
 */
#include "app/InstallController.h"

#include "account/ProductsModel.h"
#include "app/DownloadRecords.h"
#include "app/PluginInventoryModel.h"
#include "backend/BackendFacade.h"
#include "backend/DiagnosticsLog.h"
#include "backend/OrphanedInstallFollower.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"

namespace ids = backend::StateIds;

InstallController::InstallController (backend::BackendFacade& f, PluginInventoryModel& i, DownloadController& d)
    : facade (f), inventory (i), downloads (d)
{
    downloads.addListener (this);
}

InstallController::~InstallController()
{
    // The facade, inventory and download controller are held by reference, and this call uses the
    // last of them, so it must outlive this object.
    downloads.removeListener (this);

    // A copy under way ends with the store's lock released; its completion finds no one.
    scanCopier.reset();
}

void InstallController::install (const kestro::licensing::ProductModel& product, backend::InstallFormats formats)
{
    // A completed download record is enough to skip the download; the files themselves are not
    // looked for here.
    if (findCompletedDownload (facade.getStateStore().snapshotFor (product.id), product.id).isObject())
    {
        startInstallJob (product, formats);
        return;
    }

    // Stored before the download starts, so a notice arriving during that call would find the
    // formats. A second install of the same product while it waits replaces the earlier choice.
    formatsAwaitingDownload[product.id] = formats;
    downloads.startDownload (product);
}

juce::Array<juce::File> InstallController::getDownloadedFiles (int productId) const
{
    juce::Array<juce::File> files;

    // With no completed download the lookup gives a value that is no object, its paths property is
    // then no array, and the list stays empty.
    const auto paths = findCompletedDownload (facade.getStateStore().snapshotFor (productId), productId)[ids::filePaths];

    if (const auto* list = paths.getArray())
        for (const auto& path : *list)
            files.add (juce::File (path.toString()));

    return files;
}

// The paths are read from the state store at this moment, so after a download its completed record
// must be there before success is announced.
void InstallController::startInstallJob (const kestro::licensing::ProductModel& product, backend::InstallFormats formats)
{
    // The facade records the job, picks it by the product's kind and fills in the default
    // formats when none that installs anything was chosen.
    facade.startInstall (product, getDownloadedFiles (product.id), formats, juce::WeakReference<backend::InstallJob::Listener> (this));
}

void InstallController::followOrphanedInstalls (const kestro::licensing::ProductsModel& products)
{
    const auto orphans = backend::OrphanedInstallFollower::findOrphans (facade.getStateStore());

    if (orphans.isEmpty())
        return;

    // One look-up table, not a search of the catalog per record.
    std::unordered_map<int, std::shared_ptr<kestro::licensing::ProductModel>> byId;

    // If an id occurs twice in the catalog, emplace keeps the first product.
    for (const auto& product : products.products)
        byId.emplace (product->id, product);

    std::vector<backend::OrphanedInstallFollower::Install> installs;

    for (const auto& record : orphans)
    {
        const auto productId = (int) record[ids::productId];

        // A record whose product is not in the catalog is skipped. If that leaves none, the facade
        // is still called, with an empty list.
        if (const auto found = byId.find (productId); found != byId.end())
            installs.push_back ({ *found->second, record, getDownloadedFiles (productId) });
    }

    facade.followOrphanedInstalls (std::move (installs), juce::WeakReference<backend::InstallJob::Listener> (this));
}

void InstallController::uninstall (const kestro::licensing::ProductModel& product)
{
    facade.startUninstall (product, juce::WeakReference<backend::UninstallJob::Listener> (this));
}

//==============================================================================
void InstallController::onDownloadSucceeded (const kestro::licensing::ProductModel& product)
{
    const auto waiting = formatsAwaitingDownload.find (product.id);

    // A download that no install is waiting for ends here and installs nothing.
    if (waiting == formatsAwaitingDownload.end())
        return;

    // Copied out first because erasing invalidates the iterator. With the entry gone before the
    // job starts, one install request leads to one job: a later download of the same product finds
    // nothing waiting.
    const auto formats = waiting->second;
    formatsAwaitingDownload.erase (waiting);
    startInstallJob (product, formats);
}

void InstallController::onDownloadFailed (const kestro::licensing::ProductModel& product, const backend::JobOutcome&)
{
    // Without this, a later successful download of the product would start the install that was
    // given up here.
    formatsAwaitingDownload.erase (product.id);
}

//==============================================================================
void InstallController::onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product)
{
    listeners.call ([&] (Listener& l)
                    { l.onInstallStarted (jobId, product); });
}

void InstallController::onInstallFinished (juce::String, const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome)
{
    listeners.call ([&] (Listener& l)
                    { l.onInstallFinished (outcome, product); });

    // Whatever settled it (an install whose outcome is unknown was scanned for all that), the
    // catalog shows what the latest scan found on the disk by the time an alert is read.
    if (product.isInstrument())
    {
        takeLatestScanThenComplete (product, outcome);
        return;
    }

    listeners.call ([&] (Listener& l)
                    { l.onInstallCompleted (outcome, product); });
}

void InstallController::onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>& products)
{
    listeners.call ([&] (Listener& l)
                    { l.onInstallsOutcomeUnknown (products); });
}

void InstallController::takeLatestScanThenComplete (const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome)
{
    // Made at the first instrument install. The single thread keeps order: if A finishes before B,
    // A's scan is copied and posted first, so A's completion is also told first.
    if (scanCopier == nullptr)
        scanCopier = std::make_unique<kestro::JoiningThreadPool> (1);

    // The weak reference is to the listener base class, hence the cast back to the controller in
    // the callback.
    juce::WeakReference<backend::InstallJob::Listener> weakThis (this);
    auto& store = facade.getStateStore();

    scanCopier->addJob ([weakThis, &store, product, outcome]
                        {
                            // Scan and index are held by shared pointers so that the posted
                            // callback can be copied without copying them, and can still move
                            // their contents out through its const captures.
                            auto scan = std::make_shared<juce::var> (store.getLatestScan());
                            auto index = std::make_shared<ScanIndex>();
                            index->index (*scan);

                            juce::MessageManager::callAsync ([weakThis, scan, index, product, outcome]
                                                             {
                                                                 // Checked on the message thread, since the
                                                                 // controller may have been destroyed between the
                                                                 // posting and this call.
                                                                 auto* self = static_cast<InstallController*> (weakThis.get());

                                                                 if (self == nullptr)
                                                                     return;

                                                                 // The inventory comes before the listeners, so one
                                                                 // that reads it in its completion notice sees the
                                                                 // new scan.
                                                                 self->inventory.setScanResults (std::move (*scan), {}, std::move (*index));
                                                                 self->listeners.call ([&] (Listener& l)
                                                                                       { l.onInstallCompleted (outcome, product); });
                                                             }); });
}

void InstallController::onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product)
{
    listeners.call ([&] (Listener& l)
                    { l.onUninstallStarted (jobId, product); });
}

void InstallController::onUninstallFinished (juce::String, const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome)
{
    // A failed uninstall, or one of a product that is no instrument, completes at once and leaves
    // the inventory as it was.
    if (! outcome.wasOk() || ! product.isInstrument())
    {
        listeners.call ([&] (Listener& l)
                        { l.onUninstallCompleted (outcome, product); });
        return;
    }

    juce::WeakReference<backend::UninstallJob::Listener> weakThis (this);

    facade.removeInstalledInstrument (product, [weakThis, product, outcome] (juce::Result removed, juce::var scan)
                                      {
                                          auto* self = static_cast<InstallController*> (weakThis.get());

                                          if (self == nullptr)
                                              return;

                                          // The uninstall job itself succeeded, but the instrument
                                          // could not be removed from the scan. The listeners
                                          // therefore get a failed outcome in place of the job's
                                          // own, and the inventory keeps its previous results.
                                          if (removed.failed())
                                          {
                                              backend::reportFailure (uninstallUpdateFailedText, removed.getErrorMessage(), "uninstall", product.title, {});
                                              const auto failed = backend::JobOutcome::failed (uninstallUpdateFailedText);
                                              self->listeners.call ([&] (Listener& l)
                                                                    { l.onUninstallCompleted (failed, product); });
                                              return;
                                          }

                                          // The scan handed to this callback is used directly, so
                                          // no copy is taken on the scan thread as after an
                                          // install.
                                          self->inventory.setScanResults (std::move (scan), {});
                                          self->listeners.call ([&] (Listener& l)
                                                                { l.onUninstallCompleted (outcome, product); }); });
}
