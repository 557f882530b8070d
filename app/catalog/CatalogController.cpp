#include "app/catalog/CatalogController.h"

#include "account/ProductsModel.h"
#include "account/SiteAddress.h"
#include "app/ProductsController.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "backend/BackendFacade.h"
#include "backend/DiagnosticsLog.h"
#include "backend/StateStore.h"
#include "gui/dialogs/AdvancedInstallModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/Overlay.h"
#include "gui/dialogs/ReleaseNotesModal.h"
#include "gui/dialogs/RepairModal.h"
#include "gui/settings/UserSettings.h"
#include "platform/Launcher.h"

#include <algorithm>

using kestro::gui::ModalComponent;

CatalogController::CatalogController (kestro::gui::UserSettings& s,
                                      PluginInventoryModel& i,
                                      backend::BackendFacade& b,
                                      ProductsController& pc,
                                      kestro::licensing::ProductsModel& p,
                                      DownloadController& d,
                                      InstallController& ic,
                                      ImageLibrary& images,
                                      kestro::gui::Overlay& o)
    : settings (s),
      inventory (i),
      backend (b),
      productsController (pc),
      products (p),
      downloads (d),
      installs (ic),
      view (std::make_unique<CatalogView> (images)),
      overlay (o)
{
    connectViewCallbacks();

    // The install controller is already the download controller's listener (from its own
    // constructor), so a waiting install starts before the tiles refresh.
    downloads.addListener (this);
    installs.addListener (this);
    settings.getTree().addListener (this);
    updateViewMode();
}

CatalogController::~CatalogController()
{
    settings.getTree().removeListener (this);
    installs.removeListener (this);
    downloads.removeListener (this);

    // A dialog still on screen may hold this controller as its listener.
    if (auto* current = overlay.getCurrentModal())
        current->removeListener (this);

    masterReference.clear();
    batchFormats.clear();
    batchQueue = {};
    soundEntries.clear();
    instrumentEntries.clear();
    view.reset();
    onUpdatesAvailableChanged = nullptr;
}

//==============================================================================
void CatalogController::rebuildLists()
{
    const auto snapshot = takeTileStateSnapshot (backend.getStateStore());

    instrumentEntries.clearQuick();
    soundEntries.clearQuick();
    productPositions.clear();
    entryPositions.clear();
    updatableEntries = 0;

    for (size_t i = 0; i < products.products.size(); ++i)
    {
        const auto& product = products.products[i];

        if (product != nullptr)
            productPositions.emplace (product->id, i);

        if (product == nullptr || product->downloads.isEmpty() || ! (product->listed || product->owned))
            continue;

        const auto state = resolveProductTileState (*product, inventory, snapshot, hasPendingEntry (product->id));
        auto* list = product->isInstrument() ? &instrumentEntries : product->isSoundExpansionPack() || product->isPresetPack() ? &soundEntries
                                                                                                                               : nullptr;
        if (list == nullptr)
            continue;

        entryPositions.emplace (product->id, EntryPosition { list, list->size() });
        list->add ({ *product, state });
        updatableEntries += isUpdatable (state) ? 1 : 0;
    }

    applyFilters (filters);
    notifyUpdatesAvailable();
}

void CatalogController::applyFilters (const ProductFiltersModel& newFilters)
{
    filters = newFilters;

    const auto matching = [this] (const juce::Array<CatalogEntry>& entries)
    {
        juce::Array<CatalogEntry> result;

        for (const auto& entry : entries)
            if (matchesFilters (entry.product, entry.state, filters))
                result.add (entry);

        return result;
    };

    view->setEntries (matching (instrumentEntries), matching (soundEntries));
}

void CatalogController::refreshTileState (const Product& product)
{
    // Only this product's records are copied: a progress tick must stay cheap.
    const auto snapshot = takeTileStateSnapshot (backend.getStateStore(), product.id);
    const auto state = resolveProductTileState (product, inventory, snapshot, hasPendingEntry (product.id));

    storeEntryState (product, state);
    view->refreshEntry ({ product, state });
    notifyUpdatesAvailable();
}

void CatalogController::storeEntryState (const Product& product, const ProductTileState& state)
{
    const auto [first, last] = entryPositions.equal_range (product.id);

    for (auto it = first; it != last; ++it)
    {
        auto* list = it->second.list;

        // The list the product's kind names now, as when the lists were searched for it.
        if (list == &instrumentEntries ? ! product.isInstrument() : ! (product.isPresetPack() || product.isSoundExpansionPack()))
            continue;

        auto& entry = list->getReference (it->second.index);
        updatableEntries += (isUpdatable (state) ? 1 : 0) - (isUpdatable (entry.state) ? 1 : 0);
        entry = { product, state };
    }
}

void CatalogController::refreshTiles (const juce::Array<int>& productIds)
{
    if (productIds.isEmpty())
        return;

    for (const auto id : productIds)
        if (const auto product = findProduct (id))
            refreshTileState (*product);

    applyFilters (filters);
}

void CatalogController::refreshProductTile (const Product& product)
{
    juce::Array<int> ids;

    if (product.pluginName.isEmpty())
    {
        ids.add (product.id);
    }
    else
    {
        // An instrument, its expansion packs and its preset packs share the plug-in name.
        for (const auto& p : products.products)
            if (p != nullptr && p->pluginName == product.pluginName)
                ids.add (p->id);
    }

    refreshTiles (ids);
}

bool CatalogController::isUpdatable (const ProductTileState& state)
{
    const auto status = state.status;
    const auto busy = (status >= ProductTileState::queued && status <= ProductTileState::installing)
                      || status == ProductTileState::uninstalling;
    return status == ProductTileState::update || (state.updateAvailable && busy);
}

void CatalogController::notifyUpdatesAvailable()
{
    if (onUpdatesAvailableChanged)
        onUpdatesAvailableChanged (updatableEntries > 0);
}

void CatalogController::updateViewMode()
{
    if (view == nullptr)
        return;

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
    auto& store = backend.getStateStore();
    products.updateInstalledLocations ([&store] (int productId)
                                       { return store.getInstalledLocation (productId).getFullPathName(); });
}

std::shared_ptr<CatalogController::Product> CatalogController::findProduct (int productId) const
{
    // The place noted at the last rebuild, checked: the products may have changed since.
    if (const auto known = productPositions.find (productId); known != productPositions.end())
        if (known->second < products.products.size())
            if (const auto& product = products.products[known->second]; product != nullptr && product->id == productId)
                return product;

    return products.findById (productId);
}

//==============================================================================
// Download and install notices
void CatalogController::onDownloadSucceeded (const Product& product)
{
    if (isRunningWithAction (product.id, { Batch::downloadAgain, Batch::download }))
        finishBatchEntry (product.id, true);

    refreshProductTile (product);
}

void CatalogController::onDownloadFailed (const Product& product, const juce::String& error)
{
    if (batchQueue.isRunning (product.id))
        finishBatchEntry (product.id, false);

    refreshProductTile (product);

    // A cancel is the user's own doing: nothing to tell.
    if (! error.containsIgnoreCase ("cancel"))
        showAlert (error.isNotEmpty() ? error : juce::String (downloadFailedText));
}

void CatalogController::onDownloadProgress (int productId)
{
    if (const auto product = findProduct (productId))
        refreshTileState (*product);
}

void CatalogController::onInstallStarted (juce::String, const Product& product)
{
    refreshProductTile (product);
}

void CatalogController::onInstallFinished (juce::Result result, const Product& product)
{
    // The tiles follow with onInstallCompleted, once the inventory is current.
    if (isRunningWithAction (product.id, { Batch::install }))
        finishBatchEntry (product.id, result.wasOk());
}

void CatalogController::onInstallCompleted (juce::Result, const Product& product)
{
    restoreInstalledLocations();
    refreshProductTile (product);
}

void CatalogController::onUninstallStarted (juce::String, const Product& product)
{
    refreshProductTile (product);
}

void CatalogController::onUninstallCompleted (juce::Result result, const Product& product)
{
    if (isRunningWithAction (product.id, { Batch::uninstall }))
        finishBatchEntry (product.id, result.wasOk());

    restoreInstalledLocations();
    refreshProductTile (product);
}

//==============================================================================
// Product actions
void CatalogController::connectViewCallbacks()
{
    auto& v = *view;

    v.onDownload = [this] (const Product& p)
    { download (p, Batch::download); };
    v.onInstall = [this] (const Product& p)
    { install (p); };
    v.onAdvancedInstall = [this] (const Product& p, backend::InstallFormats formats)
    { advancedInstall (p, formats); };
    v.onResolveMissingContent = [this] (const Product& p)
    { showRepairDialog (p); };
    v.onOpenProductPage = [this] (const Product& p)
    { openProductPage (p); };

    v.onGetDemo = [this] (const Product& p)
    {
        // An instrument's demo is its install (the batch included); a pack has none to try.
        if (p.isInstrument())
        {
            if (view->onInstall)
                view->onInstall (p);
        }
        else
        {
            openProductPage (p);
        }
    };

    v.onCancelQueued = [this] (const Product& p)
    { cancelJobs (p); };
    v.onCancelInstall = [this] (const Product& p)
    { cancelJobs (p); };
    v.onCancelDownload = [this] (const Product& p)
    { cancelJobs (p); };
    v.onUninstall = [this] (const Product& p)
    { uninstall (p, false); };
    v.onForgetLocation = [this] (const Product& p)
    { forgetLocation (p); };
    v.onDownloadAgain = [this] (const Product& p)
    { download (p, Batch::downloadAgain); };
    v.onMenuAction = [this] (const Product& p, ProductTile::MenuAction action)
    { menuAction (p, action); };
    v.onInstallSelected = [this] (juce::Array<Batch::Member> members)
    { installSelected (members); };
    v.onUninstallSelected = [this] (juce::Array<Batch::Member> members)
    { uninstallSelected (members); };
}

backend::InstallFormats CatalogController::defaultFormats() const
{
    return settings.getInstallFormats();
}

void CatalogController::install (const Product& product)
{
    if (queueInBatch (product, Batch::install))
        return;

    installs.install (product, defaultFormats());
    refreshTileState (product);
}

void CatalogController::advancedInstall (const Product& product, backend::InstallFormats formats)
{
    if (! batchQueue.hasActive())
    {
        installs.install (product, formats);
        refreshTileState (product);
        return;
    }

    // A product already waiting in the batch keeps the formats it joined with.
    if (! hasPendingEntry (product.id))
        batchFormats[product.id] = formats;

    queueInBatch (product, Batch::install);
}

void CatalogController::download (const Product& product, int batchAction)
{
    if (queueInBatch (product, batchAction))
        return;

    downloads.startDownload (product);

    if (batchAction == Batch::download)
        refreshTileState (product);
}

void CatalogController::uninstall (const Product& product, bool refreshAfter)
{
    if (queueInBatch (product, Batch::uninstall))
        return;

    installs.uninstall (product);

    if (refreshAfter)
        refreshTileState (product);
}

juce::String CatalogController::productPageUrl (const juce::String& siteBase, const juce::String& slug)
{
    // Brackets too: every character of the slug but letters, digits and "_-.~" is encoded.
    return siteBase + "/products/" + juce::URL::addEscapeChars (slug, true, false);
}

void CatalogController::openProductPage (const Product& product)
{
    kestro::platform::Launcher::openUrl (productPageUrl (kestro::licensing::siteBaseUrl(), product.slug));
}

void CatalogController::forgetLocation (const Product& product)
{
    productsController.setInstalledLocation (product.id, {});

    if (const auto current = findProduct (product.id))
        refreshProductTile (*current);
}

void CatalogController::showRepairDialog (const Product& product)
{
    if (product.isSoundExpansionPack())
        showDialog (std::make_unique<kestro::gui::ExpansionRepairModal> (product));
    else
        showDialog (std::make_unique<kestro::gui::RepairModal> (product));
}

void CatalogController::menuAction (const Product& product, ProductTile::MenuAction action)
{
    switch (action)
    {
        case ProductTile::reinstall:
        case ProductTile::advancedInstall:
            if (product.isInstrument())
                showDialog (std::make_unique<kestro::gui::AdvancedInstallModal> (settings, product));
            else if (view->onInstall)
                view->onInstall (product);
            break;

        case ProductTile::deleteDownload:
            if (const auto deleted = downloads.deleteDownload (product.id); deleted.failed())
                showAlert (deleted.getErrorMessage());

            refreshTileState (product);
            break;

        case ProductTile::viewReleaseNotes:
            showDialog (std::make_unique<kestro::gui::ReleaseNotesModal> (product.releaseNotes));
            break;

        case ProductTile::uninstall:
            uninstall (product, true);
            break;

        case ProductTile::download:
            download (product, Batch::download);
            break;

        case ProductTile::locateContent:
            showContentLocationDialog (product, kestro::gui::ContentLocationModal::locateContent);
            break;

        case ProductTile::contentLocation:
            showContentLocationDialog (product, kestro::gui::ContentLocationModal::contentLocation);
            break;

        default:
            break;
    }
}

void CatalogController::showContentLocationDialog (const Product& product, kestro::gui::ContentLocationModal::Mode mode)
{
    auto dialog = std::make_unique<kestro::gui::ContentLocationModal> (product, mode);

    dialog->onFolderChosen = [weakThis = juce::WeakReference<CatalogController> (this)] (int productId, const juce::File& folder)
    {
        auto* self = weakThis.get();

        if (self == nullptr)
            return;

        self->productsController.setInstalledLocation (productId, folder.getFullPathName());

        if (const auto current = self->findProduct (productId))
            self->refreshProductTile (*current);

        self->overlay.show (nullptr);
    };

    showDialog (std::move (dialog));
}

void CatalogController::showDialog (std::unique_ptr<ModalComponent> dialog)
{
    dialog->addListener (this);
    overlay.show (std::move (dialog));
}

void CatalogController::showAlert (const juce::String& message)
{
    showDialog (std::make_unique<kestro::gui::AlertModal> (message));
}

juce::String CatalogController::cancelFailedText (const juce::String& title)
{
    return "Couldn't cancel the current operation for " + title + ". Try again.";
}

void CatalogController::cancelJobs (const Product& product)
{
    Batch::Step step;

    if (hasPendingEntry (product.id))
        step = batchQueue.finish (product.id, false);

    // No install may follow a cancelled download.
    installs.discardFormatsForProduct (product.id);

    // A running job is told to stop (its record shows "cancelling" until it does), a waiting one
    // is removed and its record cancelled; a record with no job behind it can't be cancelled.
    if (! backend.cancelProductJobs (product))
        showAlert (backend::reportFailure (cancelFailedText (product.title),
                                           "Failed to cancel jobs for " + product.title,
                                           "cancel-jobs",
                                           product.title,
                                           {}));

    advanceBatch (step);
    refreshProductTile (product);
}

void CatalogController::onChoiceSelected (juce::WeakReference<ModalComponent> modal, int choice)
{
    // What the choice needs is copied out first: acting on it may replace, and so delete, the
    // dialog, and the overlay clears it on the next turn of the message loop anyway.
    auto* dialog = modal.get();

    if (dialog == nullptr || view == nullptr)
        return;

    if (auto* repair = dynamic_cast<kestro::gui::RepairModal*> (dialog))
    {
        const auto product = repair->getProduct();

        if (choice == kestro::gui::ProductRepairModal::primaryChoice && view->onInstall)
            view->onInstall (product);
        else if (choice == kestro::gui::ProductRepairModal::removeChoice && view->onMenuAction)
            view->onMenuAction (product, ProductTile::uninstall);
    }
    else if (auto* expansion = dynamic_cast<kestro::gui::ExpansionRepairModal*> (dialog))
    {
        const auto product = expansion->getProduct();

        if (choice == kestro::gui::ProductRepairModal::primaryChoice)
        {
            // Later, so the "Locate content" dialog replaces this one after its click is handled.
            juce::MessageManager::callAsync ([weakThis = juce::WeakReference<CatalogController> (this), product]
                                             {
                if (auto* self = weakThis.get(); self != nullptr && self->view != nullptr && self->view->onMenuAction)
                    self->view->onMenuAction (product, ProductTile::locateContent); });
        }
        else if (choice == kestro::gui::ProductRepairModal::removeChoice && view->onForgetLocation)
        {
            view->onForgetLocation (product);
        }
    }
    else if (auto* advanced = dynamic_cast<kestro::gui::AdvancedInstallModal*> (dialog))
    {
        if (choice == kestro::gui::AdvancedInstallModal::installChoice && view->onAdvancedInstall)
        {
            const auto product = advanced->getProduct();
            const auto formats = advanced->getFormats();
            view->onAdvancedInstall (product, formats);
        }
    }
}

//==============================================================================
// Batches
bool CatalogController::hasPendingEntry (int productId) const
{
    return batchQueue.isQueued (productId);
}

bool CatalogController::isRunningWithAction (int productId, std::initializer_list<int> actions) const
{
    const auto* entry = batchQueue.find (productId);
    return entry != nullptr && entry->queueState == Batch::running
           && std::find (actions.begin(), actions.end(), entry->action) != actions.end();
}

bool CatalogController::queueInBatch (const Product& product, int action)
{
    if (! batchQueue.hasActive())
        return false;

    if (hasPendingEntry (product.id))
        return true;

    if (product.id != 0)
    {
        advanceBatch (batchQueue.append (product.id, action));
        refreshProductTile (product);
    }

    return true;
}

void CatalogController::advanceBatch (const Batch::Step& step)
{
    runBatchAction (step.startedIds, step.action);

    if (! batchQueue.hasActive() && view->getDraft().batchRunning)
        view->setBatchRunning (false);

    for (const auto id : step.finishedIds)
        batchFormats.erase (id);

    juce::Array<int> ids (step.finishedIds);
    ids.addArray (step.startedIds);
    refreshTiles (ids);
}

void CatalogController::runBatchAction (const juce::Array<int>& productIds, int action)
{
    for (const auto id : productIds)
    {
        const auto product = findProduct (id);

        // A member whose product left the catalog gets no job, so nothing would ever finish it.
        if (product == nullptr)
        {
            finishLostMemberLater (id);
            continue;
        }

        switch (action)
        {
            case Batch::install:
            {
                const auto kept = batchFormats.find (id);
                installs.install (*product, kept != batchFormats.end() ? kept->second : defaultFormats());
                break;
            }

            case Batch::downloadAgain:
            case Batch::download:
                downloads.startDownload (*product);
                break;

            case Batch::uninstall:
                installs.uninstall (*product);
                break;

            default:
                break;
        }
    }
}

void CatalogController::finishLostMemberLater (int productId)
{
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<CatalogController> (this), productId]
                                     {
        if (auto* self = weakThis.get(); self != nullptr && self->batchQueue.isRunning (productId))
            self->finishBatchEntry (productId, false); });
}

void CatalogController::finishBatchEntry (int productId, bool succeeded)
{
    advanceBatch (batchQueue.finish (productId, succeeded));
}

void CatalogController::installSelected (const juce::Array<Batch::Member>& members)
{
    if (batchQueue.hasActive() || members.isEmpty())
        return;

    startBatch (members, Batch::install);
}

void CatalogController::uninstallSelected (const juce::Array<Batch::Member>& members)
{
    if (members.isEmpty())
        return;

    if (batchQueue.hasActive())
    {
        for (const auto& member : members)
            if (const auto product = findProduct (member.productId))
                queueInBatch (*product, Batch::uninstall);

        return;
    }

    startBatch (members, Batch::uninstall);
}

void CatalogController::startBatch (const juce::Array<Batch::Member>& members, int action)
{
    const auto started = batchQueue.start (members);

    if (! batchQueue.hasActive())
        return;

    view->setBatchRunning (true);
    runBatchAction (started, action);
    refreshTiles (Batch::collectProductIds (members));
}
