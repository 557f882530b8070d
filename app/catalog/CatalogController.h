#pragma once

#include "app/DownloadController.h"
#include "app/InstallController.h"
#include "app/catalog/BatchRunner.h"
#include "app/catalog/CatalogLists.h"
#include "app/catalog/CatalogView.h"
#include "app/catalog/CatalogWorker.h"
#include "app/catalog/ProductActions.h"
#include "app/catalog/ScanIndex.h"
#include "app/catalog/TileStateSnapshot.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace backend
{
class BackendFacade;
}

namespace kestro::gui
{
class Overlay;
class UserSettings;
} // namespace kestro::gui

namespace kestro::licensing
{
class ProductsModel;
}

class ImageLibrary;
class ProductsController;
struct PluginInventoryModel;

/**
    The catalog screen's owner: it connects the lists, the product actions, the batch runner and
    the CatalogView. The view's actions go to the actions and the runner; the download and install
    notices and what the actions and the runner report re-resolve tile states into the lists; the
    view follows the lists once per turn of the message loop, however many changes the turn made.

    Wiring: construct it after the install controller; it registers itself with the download and
    install controllers (so it hears them after the install controller and before listeners added
    later) and with the settings tree ("catalog-view-type"). Fill it with rebuildLists() whenever
    the products change, forward the filters with applyFilters(), show getView(). Everything runs
    on the message thread.
*/
class CatalogController : private DownloadController::Listener,
                          private InstallController::Listener,
                          private ProductActions::Listener,
                          private BatchRunner::Listener,
                          private juce::ValueTree::Listener,
                          private juce::AsyncUpdater,
                          private juce::Timer
{
public:
    using Product = kestro::licensing::ProductModel;

    CatalogController (kestro::gui::UserSettings& settings,
                       PluginInventoryModel& inventory,
                       backend::BackendFacade& backend,
                       ProductsController& productsController,
                       kestro::licensing::ProductsModel& products,
                       DownloadController& downloads,
                       InstallController& installs,
                       ImageLibrary& images,
                       kestro::gui::Overlay& overlay);

    ~CatalogController() override;

    /** Told after every refresh of the view whether any product in the lists can be updated. */
    std::function<void (bool)> onUpdatesAvailableChanged;

    /** Told when a rebuild's last slice is done and the lists hold its entries. */
    std::function<void()> onListsRebuilt;

    CatalogView& getView() noexcept { return *view; }

    /** Rebuilds both lists from the products model, each product with its tile state; the view
        shows them under the current filters. What a slice of a few milliseconds does not resolve
        is resolved in such slices on later turns of the message loop, so a long catalog never
        holds the window: until the last slice the lists keep their previous entries. */
    void rebuildLists();

    /** Resolves the rest of a rebuild now. */
    void finishRebuildNow();
    bool isRebuilding() const noexcept { return rebuilding != nullptr; }

    /** Stores the filters; the view shows the lists under them. */
    void applyFilters (const ProductFiltersModel& newFilters);
    const ProductFiltersModel& getFilters() const noexcept { return lists.getFilters(); }

    /** Re-resolves the product's tile state and those of the products sharing its plug-in. */
    void refreshProductTile (const Product& product);

    /** Follows "catalog-view-type": 1 is the list, anything else the grid. */
    void updateViewMode();

    /** Sets every product's installed location from the backend state, in one pass over it. */
    void restoreInstalledLocations();

    /** Brings the view up to the lists now rather than on the next turn of the message loop (a
        rebuild still resolving is left to its slices). */
    void refreshViewNow() { handleUpdateNowIfNeeded(); }

    const CatalogLists& getLists() const noexcept { return lists; }
    ProductActions& getActions() noexcept { return *actions; }
    const Batch::Queue& getBatchQueue() const noexcept { return batch->getQueue(); }

private:
    //==============================================================================
    ProductTileState resolve (const Product& product, const TileStateSnapshot& snapshot) const;
    /** False when the product's entry was missing or the filters show or hide it now. */
    bool refreshTileState (const Product& product);
    void refreshTiles (const juce::Array<int>& productIds);
    void continueRebuild (double deadlineMs);
    void timerCallback() override;
    void restoreInstalledLocation (int productId);
    void sectionsChangedLater();
    void entryChangedLater (int productId);

    void handleAsyncUpdate() override;

    // What the actions and the batch report
    void productChanged (const Product& product, bool alsoSharingPlugin) override;
    void batchRunningChanged (bool running) override;
    void batchMembersChanged (const juce::Array<int>& productIds) override;

    // Download and install notices
    void onDownloadSucceeded (const Product& product) override;
    void onDownloadFailed (const Product& product, const backend::JobOutcome& outcome) override;
    void onDownloadProgress (int productId) override;
    void onInstallStarted (juce::String jobId, const Product& product) override;
    void onInstallFinished (const backend::JobOutcome& outcome, const Product& product) override;
    void onInstallCompleted (const backend::JobOutcome& outcome, const Product& product) override;
    void onUninstallStarted (juce::String jobId, const Product& product) override;
    void onUninstallCompleted (const backend::JobOutcome& outcome, const Product& product) override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    kestro::gui::UserSettings& settings;
    PluginInventoryModel& inventory;
    backend::BackendFacade& backend;
    kestro::licensing::ProductsModel& products;
    DownloadController& downloads;
    InstallController& installs;
    CatalogLists lists;
    FolderContents folderContents;
    std::unique_ptr<BatchRunner> batch;
    std::unique_ptr<ProductActions> actions;
    std::unique_ptr<CatalogView> view;

    // What a rebuild starts from, made on the catalog's worker: the state's snapshot and, when
    // the inventory has none yet, its scan's index (both grow with the catalog).
    struct Start
    {
        std::optional<TileStateSnapshot> snapshot;
        juce::var scan;
        std::optional<ScanIndex> scanIndex;
        std::atomic<bool> cancelled { false };
        juce::WaitableEvent done { true }; // signalled once the above are made
    };

    // A rebuild resolving a slice at a time, from the state as it was when its start was made;
    // the products whose state changed since the call are resolved again once it is taken.
    struct Rebuilding
    {
        std::shared_ptr<Start> start;
        CatalogLists::Rebuild lists;
    };
    std::unique_ptr<Rebuilding> rebuilding;
    juce::SharedResourcePointer<CatalogWorker> worker;
    // A third of a frame: a slice may run over by a product, and the paint needs its share.
    static constexpr double rebuildSliceMs = 5.0;
    juce::Array<int> changedWhileRebuilding;

    // What the next refresh of the view brings over: the sections, or only these products' tiles.
    bool sectionsChanged = false;
    juce::Array<int> changedIds;

    JUCE_DECLARE_NON_COPYABLE (CatalogController)
};
