#pragma once

#include "app/DownloadController.h"
#include "app/InstallController.h"
#include "app/catalog/Batch.h"
#include "app/catalog/CatalogEntry.h"
#include "app/catalog/CatalogView.h"
#include "app/catalog/ProductFiltersModel.h"
#include "backend/InstallFormats.h"
#include "gui/dialogs/ContentLocationModal.h"
#include "gui/dialogs/ModalComponent.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <unordered_map>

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
    The catalog screen's controller. It owns the CatalogView, keeps the catalog's products in two
    lists (instruments; sound expansion and preset packs) with their tile states, shows them under
    the current filters and keeps the tiles current from the download and install notices. Every
    action a tile reports becomes a call on the download or install controller or a dialog on the
    overlay, and "Install" / "Uninstall" of the multi-select bar run as a batch, one product at a
    time.

    Wiring: construct it after the install controller; it registers itself with the download and
    install controllers (so it hears them after the install controller and before listeners added
    later) and with the settings tree ("catalog-view-type"). Fill it with rebuildLists() whenever
    the products change, forward the filters with applyFilters(), show getView(). Everything runs
    on the message thread.
*/
class CatalogController : private DownloadController::Listener,
                          private InstallController::Listener,
                          private kestro::gui::ModalComponent::Listener,
                          private juce::ValueTree::Listener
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

    /** Told after every refresh whether any product in the lists can be updated. */
    std::function<void (bool)> onUpdatesAvailableChanged;

    CatalogView& getView() noexcept { return *view; }

    //==============================================================================
    /** Rebuilds both lists from the products model: every listed or owned product with a
        download, with its tile state; then shows them under the current filters. */
    void rebuildLists();

    /** Stores the filters and refills the sections from the lists. */
    void applyFilters (const ProductFiltersModel& newFilters);
    const ProductFiltersModel& getFilters() const noexcept { return filters; }

    /** Re-resolves one product's tile state and updates its tiles; the sections are not refilled. */
    void refreshTileState (const Product& product);

    /** Re-resolves the products of these ids, then refills the sections once. */
    void refreshTiles (const juce::Array<int>& productIds);

    /** refreshTiles for the product and every product sharing its plug-in. */
    void refreshProductTile (const Product& product);

    void notifyUpdatesAvailable();

    /** Follows "catalog-view-type": 1 is the list, anything else the grid. */
    void updateViewMode();

    /** Sets every product's installed location from the backend state. */
    void restoreInstalledLocations();

    const juce::Array<CatalogEntry>& getInstrumentEntries() const noexcept { return instrumentEntries; }
    const juce::Array<CatalogEntry>& getSoundEntries() const noexcept { return soundEntries; }
    const Batch::Queue& getBatchQueue() const noexcept { return batchQueue; }

    /** The address of the product's page: the slug is percent-encoded, so it can add nothing but
        text to the path. */
    static juce::String productPageUrl (const juce::String& siteBase, const juce::String& slug);

    /** Sentences shown to the user. */
    static constexpr const char* downloadFailedText = "Couldn't download this product. Check your connection and try again.";
    static juce::String cancelFailedText (const juce::String& title);

private:
    //==============================================================================
    // Product actions
    void connectViewCallbacks();
    void install (const Product& product);
    void advancedInstall (const Product& product, backend::InstallFormats formats);
    void download (const Product& product, int batchAction);
    void uninstall (const Product& product, bool refreshAfter);
    void openProductPage (const Product& product);
    void forgetLocation (const Product& product);
    void showRepairDialog (const Product& product);
    void menuAction (const Product& product, ProductTile::MenuAction action);
    void showContentLocationDialog (const Product& product, kestro::gui::ContentLocationModal::Mode mode);
    void cancelJobs (const Product& product);
    void showDialog (std::unique_ptr<kestro::gui::ModalComponent> dialog);
    void showAlert (const juce::String& message);
    backend::InstallFormats defaultFormats() const;

    //==============================================================================
    // Batches
    bool queueInBatch (const Product& product, int action);
    void advanceBatch (const Batch::Step& step);
    void runBatchAction (const juce::Array<int>& productIds, int action);
    void installSelected (const juce::Array<Batch::Member>& members);
    void uninstallSelected (const juce::Array<Batch::Member>& members);
    void startBatch (const juce::Array<Batch::Member>& members, int action);
    void finishBatchEntry (int productId, bool succeeded);
    void finishLostMemberLater (int productId);
    bool hasPendingEntry (int productId) const;
    bool isRunningWithAction (int productId, std::initializer_list<int> actions) const;

    //==============================================================================
    std::shared_ptr<Product> findProduct (int productId) const;
    void storeEntryState (const Product& product, const ProductTileState& state);
    static bool isUpdatable (const ProductTileState& state);

    // Download and install notices
    void onDownloadSucceeded (const Product& product) override;
    void onDownloadFailed (const Product& product, const juce::String& error) override;
    void onDownloadProgress (int productId) override;
    void onInstallStarted (juce::String jobId, const Product& product) override;
    void onInstallFinished (juce::Result result, const Product& product) override;
    void onInstallCompleted (juce::Result result, const Product& product) override;
    void onUninstallStarted (juce::String jobId, const Product& product) override;
    void onUninstallCompleted (juce::Result result, const Product& product) override;

    // Dialogs
    void onChoiceSelected (juce::WeakReference<kestro::gui::ModalComponent> modal, int choice) override;
    void onCloseRequested (kestro::gui::ModalComponent&) override {}

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    kestro::gui::UserSettings& settings;
    PluginInventoryModel& inventory;
    backend::BackendFacade& backend;
    ProductsController& productsController;
    kestro::licensing::ProductsModel& products;
    DownloadController& downloads;
    InstallController& installs;
    std::unique_ptr<CatalogView> view;
    kestro::gui::Overlay& overlay;
    ProductFiltersModel filters;
    juce::Array<CatalogEntry> instrumentEntries;
    juce::Array<CatalogEntry> soundEntries;

    // Where each product is, noted at each rebuild, so a progress tick searches nothing.
    struct EntryPosition
    {
        juce::Array<CatalogEntry>* list;
        int index;
    };
    std::unordered_multimap<int, EntryPosition> entryPositions;
    std::unordered_map<int, size_t> productPositions;
    int updatableEntries = 0;
    Batch::Queue batchQueue;
    std::unordered_map<int, backend::InstallFormats> batchFormats;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CatalogController)
    JUCE_DECLARE_NON_COPYABLE (CatalogController)
};
