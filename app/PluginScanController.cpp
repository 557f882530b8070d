/*
 * Connects the backend's scans to the inventory: a result is stored there first, and only then are
 * the listeners told and handed that same inventory. Callbacks hold the controller weakly, and
 * those of a scan also carry the generation they started under, so a report that arrives after
 * deletion or a cancel is dropped. The stored scan read at startup takes the same way into the
 * inventory but is announced through onInitialised alone.
 */
#include "app/PluginScanController.h"

#include "app/PluginInventoryModel.h"
#include "backend/BackendFacade.h"
#include "backend/JobManager.h"
#include "backend/StateStore.h"
#include "backend/scanning/ScanDiffEngine.h"

PluginScanController::PluginScanController (backend::BackendFacade& f, PluginInventoryModel& i)
    : PluginScanController (f, i, Options())
{
}

PluginScanController::PluginScanController (backend::BackendFacade& f, PluginInventoryModel& i, Options o)
    : facade (f), scanner (f.getPluginScanner()), inventory (i), options (o)
{
}

void PluginScanController::initialize()
{
    juce::WeakReference<PluginScanController> weakThis (this);

    facade.initialise ([weakThis] (juce::Result loaded)
                       {
                           auto* self = weakThis.get();

                           if (self == nullptr)
                               return;

                           // A failed load leaves the inventory as it was, yet the steps below
                           // still run, so whoever waits for onInitialised goes on either way.
                           if (loaded.wasOk())
                           {
                               const auto latest = self->facade.getStateStore().getLatestScan();

                               if (latest.isObject())
                                   self->inventory.setScanResults (latest, backend::ScanDiffEngine::diff ({}, latest));
                           }

                           // Set before the callback, so isInitialised() is already true inside
                           // it.
                           self->initialised = true;

                           if (self->onInitialised != nullptr)
                               self->onInitialised(); });
}

void PluginScanController::runScan (const kestro::licensing::ProductsModel& products)
{
    juce::WeakReference<PluginScanController> weakThis (this);
    // Copied by value: a scan started at 0 finds 1 after a cancel and stays silent, while one
    // started afterwards carries 1 and reports.
    const auto generation = scanGeneration;

    facade.scanInstalledProductsWithDiff (
        products,
        backend::ScanOptions {},
        [weakThis, generation] (float percent, const juce::Array<juce::var>& plugins)
        {
            if (auto* self = weakThis.get(); self != nullptr && generation == self->scanGeneration)
                self->listeners.call ([&] (Listener& l)
                                      { l.scanProgress (*self, percent, plugins); });
        },
        [weakThis, generation] (juce::Result result, juce::var scan, juce::var diff)
        {
            auto* self = weakThis.get();

            // Checked before the result, so a cancelled scan can neither report its failure a
            // second time nor replace the inventory with a late success.
            if (self == nullptr || generation != self->scanGeneration)
                return;

            if (result.failed())
            {
                self->listeners.call ([&] (Listener& l)
                                      { l.scanFailed (*self, result.getErrorMessage()); });
                return;
            }

            self->inventory.setScanResults (std::move (scan), std::move (diff));
            self->listeners.call ([&] (Listener& l)
                                  { l.scanFinished (*self, self->inventory); });
        });
}

bool PluginScanController::isScanRunning() const { return facade.isFullScanRunning(); }

void PluginScanController::cancelScan()
{
    // Raised before the work is stopped, so callbacks that the stopping sets off already find
    // their generation outdated.
    ++scanGeneration;

    // Queued and running jobs are cancelled with their records, then the pool is emptied,
    // waiting for the running job as long as allowed.
    facade.cancelAllWork();

    // Blocks the caller for up to cancelWaitMs. After a timeout the generation stays raised, so a
    // job that ends later still reports nothing.
    if (facade.getJobManager().waitUntilIdle (options.cancelWaitMs))
        listeners.call ([this] (Listener& l)
                        { l.scanCancelled (*this); });
    else
        listeners.call ([this] (Listener& l)
                        { l.scanFailed (*this, cancelFailedText); });
}
