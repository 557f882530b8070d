#include "app/catalog/CatalogController.h"

#include "account/ProductsModel.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "backend/BackendFacade.h"
#include "backend/StateStore.h"
#include "gui/settings/UserSettings.h"

#include <cmath>
#include <limits>

CatalogController::CatalogController (kestro::gui::UserSettings& s,
                                      PluginInventoryModel& i,
                                      backend::BackendFacade& b,
                                      ProductsController& productsController,
                                      kestro::licensing::ProductsModel& p,
                                      DownloadController& d,
                                      InstallController& ic,
                                      ImageLibrary& images,
                                      kestro::gui::Overlay& overlay)
    : settings (s),
      inventory (i),
      backend (b),
      products (p),
      downloads (d),
      installs (ic),
      lists (p),
      batch (std::make_unique<BatchRunner> (lists, s, d, ic, static_cast<BatchRunner::Listener&> (*this))),
      actions (std::make_unique<ProductActions> (s, b, productsController, d, ic, *batch, lists, overlay, static_cast<ProductActions::Listener&> (*this))),
      view (std::make_unique<CatalogView> (images))
{
    view->onProductAction = [this] (const Product& product, ProductAction action)
    { actions->perform (product, action); };
    view->onInstallSelected = [this] (juce::Array<Batch::Member> members)
    { batch->installAll (members); };
    view->onUninstallSelected = [this] (juce::Array<Batch::Member> members)
    { batch->uninstallAll (members); };

    // The install controller is already the download controller's listener (from its own
    // constructor), so a waiting install starts before the tiles refresh.
    downloads.addListener (this);
    installs.addListener (this);
    settings.getTree().addListener (this);
    updateViewMode();
}

CatalogController::~CatalogController()
{
    stopTimer();

    // A start being made reads the store and the folders' listings: it ends before they may.
    if (rebuilding != nullptr)
    {
        rebuilding->start->cancelled = true;
        rebuilding->start->done.wait (-1);
    }

    cancelPendingUpdate();
    settings.getTree().removeListener (this);
    installs.removeListener (this);
    downloads.removeListener (this);
    onUpdatesAvailableChanged = nullptr;
    onListsRebuilt = nullptr;
    view.reset();
    actions.reset();
    batch.reset();
}

//==============================================================================
ProductTileState CatalogController::resolve (const Product& product, const TileStateSnapshot& snapshot) const
{
    return resolveProductTileState (product, inventory, snapshot, batch->isQueued (product.id));
}

void CatalogController::rebuildLists()
{
    // A rebuild under way is dropped; what it resolved so far is freed on the worker.
    if (rebuilding != nullptr)
    {
        rebuilding->start->cancelled = true;
        worker->release (std::move (rebuilding));
    }

    // The snapshot copies every record of the state and the index walks the whole scan: both
    // on the worker, the resolving in slices once they are there.
    auto start = std::make_shared<Start>();

    if (! inventory.hasScanIndex())
        start->scan = inventory.getLatestScan();

    worker->post ([start, &store = backend.getStateStore(), folders = &folderContents]
                  {
        if (! start->cancelled)
        {
            start->snapshot.emplace (takeTileStateSnapshot (store, folders));

            if (start->scan.isObject())
                start->scanIndex.emplace().index (start->scan);
        }

        start->done.signal(); });

    rebuilding = std::make_unique<Rebuilding> (Rebuilding { std::move (start), CatalogLists::Rebuild (products, lists) });
    changedWhileRebuilding.clearQuick();
    continueRebuild (juce::Time::getMillisecondCounterHiRes() + rebuildSliceMs);
}

void CatalogController::continueRebuild (double deadlineMs)
{
    auto& start = *rebuilding->start;

    if (std::isinf (deadlineMs))
        start.done.wait (-1);

    if (! start.done.wait (0))
    {
        if (! isTimerRunning())
            startTimer (1);

        return;
    }

    if (start.scanIndex.has_value())
    {
        inventory.adoptScanIndex (start.scan, std::move (*start.scanIndex));
        start.scanIndex.reset();
    }

    const auto& snapshot = *start.snapshot;

    if (! rebuilding->lists.resolveUntil ([&] (const Product& product)
                                          { return resolve (product, snapshot); },
                                          deadlineMs))
    {
        // The rest on a timer rather than by messages posted one after the other, which the
        // loop would handle back to back without a look at the window's input.
        if (! isTimerRunning())
            startTimer (1);

        return;
    }

    stopTimer();
    auto finished = std::move (rebuilding);
    const auto changes = lists.take (std::move (finished->lists));
    // The previous lists, the products' shares and the snapshot: freed on the worker.
    worker->release (std::move (finished));
    const auto changedMeanwhile = std::exchange (changedWhileRebuilding, {});

    for (const auto id : changedMeanwhile)
        if (const auto product = lists.findProduct (id))
            refreshTileState (*product);

    // The same products shown: only the tiles of those whose state changed follow (a few
    // after an install or a scan), not thousands of others.
    constexpr int mostTilesOneByOne = 64;

    if (changes.sameShown && changedMeanwhile.isEmpty() && changes.changedIds.size() <= mostTilesOneByOne)
    {
        for (const auto id : changes.changedIds)
            entryChangedLater (id);

        if (changes.changedIds.isEmpty())
            triggerAsyncUpdate();
    }
    else
    {
        sectionsChangedLater();
    }

    if (onListsRebuilt)
        onListsRebuilt();
}

void CatalogController::finishRebuildNow()
{
    if (rebuilding != nullptr)
        continueRebuild (std::numeric_limits<double>::infinity());
}

void CatalogController::timerCallback()
{
    if (rebuilding != nullptr)
        continueRebuild (juce::Time::getMillisecondCounterHiRes() + rebuildSliceMs);
    else
        stopTimer();
}

void CatalogController::applyFilters (const ProductFiltersModel& newFilters)
{
    lists.setFilters (newFilters);
    sectionsChangedLater();
}

bool CatalogController::refreshTileState (const Product& product)
{
    const auto wasShown = lists.isShown (lists.find (product.id));

    // Only this product's records are copied, and its few files are looked at directly rather
    // than through folder listings (an install changing the folder would have a tick read it
    // again): a progress tick must stay cheap.
    const auto snapshot = takeTileStateSnapshot (backend.getStateStore(), product.id);

    // An expansion's state turns on its folder once no job speaks for it. A job stores the
    // folder before it ends its record, and the catalog hears of its end a turn later: the
    // folder read after the records is the one that goes with them. (Looked up only then: a
    // progress tick has its job.)
    if (product.isSoundExpansionPack() && ! snapshot.getCurrentJob (product.id).isObject())
        restoreInstalledLocation (product.id);

    const auto current = lists.findProduct (product.id);
    const auto state = resolve (current != nullptr ? *current : product, snapshot);
    const auto stored = lists.store (product, state);
    entryChangedLater (product.id);

    if (rebuilding != nullptr)
        changedWhileRebuilding.addIfNotAlreadyThere (product.id);

    // Whether the filters still show it: if not, or if it has no entry yet, the sections change.
    return stored && wasShown == lists.isShown (lists.find (product.id));
}

void CatalogController::refreshTiles (const juce::Array<int>& productIds)
{
    if (productIds.isEmpty())
        return;

    // The view refills its sections only when a product comes or goes under the filters; a new
    // state of a shown product changes its tiles alone, not thousands of others.
    bool sectionsStay = true;

    for (const auto id : productIds)
        if (const auto product = lists.findProduct (id))
            sectionsStay = refreshTileState (*product) && sectionsStay;

    if (! sectionsStay)
        sectionsChangedLater();
}

void CatalogController::refreshProductTile (const Product& product)
{
    refreshTiles (lists.idsSharingPlugin (product));
}

//==============================================================================
void CatalogController::sectionsChangedLater()
{
    sectionsChanged = true;
    triggerAsyncUpdate();
}

void CatalogController::entryChangedLater (int productId)
{
    changedIds.addIfNotAlreadyThere (productId);
    triggerAsyncUpdate();
}

void CatalogController::handleAsyncUpdate()
{
    const auto ids = std::exchange (changedIds, {});

    if (std::exchange (sectionsChanged, false))
    {
        const auto shown = lists.shown();
        view->setShownEntries (shown.instruments, shown.sounds);
    }
    else
    {
        // A progress tick: only the product's tiles change, no section is refilled.
        for (const auto id : ids)
            if (const auto* entry = lists.find (id))
                view->refreshEntry (*entry);
    }

    if (onUpdatesAvailableChanged)
        onUpdatesAvailableChanged (lists.hasUpdates());
}

//==============================================================================
void CatalogController::updateViewMode()
{
    const int type = settings.getTree().getProperty (kestro::gui::SettingsIds::catalogViewType, 0);
    view->setViewMode (type == 1 ? ProductTile::list : ProductTile::grid);
}

void CatalogController::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == kestro::gui::SettingsIds::catalogViewType)
        updateViewMode();
}

void CatalogController::restoreInstalledLocations()
{
    products.updateInstalledLocations (backend.getStateStore().getInstalledLocations().byId);
}

void CatalogController::restoreInstalledLocation (int productId)
{
    // A job changes its own product's folder only: the rest of the catalog is left alone.
    if (const auto product = products.findById (productId))
    {
        const auto folder = backend.getStateStore().getInstalledLocation (productId);
        product->installedLocation = folder == juce::File() ? juce::String() : folder.getFullPathName();
    }
}

//==============================================================================
// What the actions and the batch report
void CatalogController::productChanged (const Product& product, bool alsoSharingPlugin)
{
    if (alsoSharingPlugin)
        refreshProductTile (product);
    else
        refreshTileState (product);
}

void CatalogController::batchRunningChanged (bool running)
{
    view->setBatchRunning (running);
}

void CatalogController::batchMembersChanged (const juce::Array<int>& productIds)
{
    refreshTiles (productIds);
}

//==============================================================================
// Download and install notices
void CatalogController::onDownloadSucceeded (const Product& product)
{
    batch->downloadFinished (product.id, true);
    refreshProductTile (product);
}

void CatalogController::onDownloadFailed (const Product& product, const backend::JobOutcome& outcome)
{
    batch->downloadFinished (product.id, false);
    refreshProductTile (product);
    actions->downloadFailed (product, outcome);
}

void CatalogController::onDownloadProgress (int productId)
{
    if (const auto product = lists.findProduct (productId))
        refreshTileState (*product);
}

void CatalogController::onInstallStarted (juce::String, const Product& product)
{
    refreshProductTile (product);
}

void CatalogController::onInstallFinished (const backend::JobOutcome& outcome, const Product& product)
{
    // The tiles follow with onInstallCompleted, once the inventory is current.
    batch->installFinished (product.id, outcome.wasOk());
}

void CatalogController::onInstallCompleted (const backend::JobOutcome&, const Product& product)
{
    restoreInstalledLocation (product.id);
    refreshProductTile (product);
}

void CatalogController::onUninstallStarted (juce::String, const Product& product)
{
    refreshProductTile (product);
}

void CatalogController::onUninstallCompleted (const backend::JobOutcome& outcome, const Product& product)
{
    batch->uninstallFinished (product.id, outcome.wasOk());
    restoreInstalledLocation (product.id);
    refreshProductTile (product);
}
