#pragma once

#include "app/catalog/ProductAction.h"
#include "backend/InstallFormats.h"
#include "backend/JobOutcome.h"
#include "gui/dialogs/ContentLocationModal.h"

#include <memory>

namespace backend
{
class BackendFacade;
}

namespace kestro::gui
{
class ModalComponent;
class Overlay;
class UserSettings;
} // namespace kestro::gui

class BatchRunner;
class CatalogLists;
class DownloadController;
class InstallController;
class ProductsController;

/**
    What the catalog does for each action a tile offers: a job through the download or install
    controller (or a place in the running batch), a dialog on the overlay whose answer comes back
    through the dialog's own completion, a page in the browser. Message thread only.
*/
class ProductActions
{
public:
    using Product = kestro::licensing::ProductModel;

    /** Told which tile states an action changed. */
    struct Listener
    {
        /** The product's; alsoSharingPlugin: those of the products sharing its plug-in too. */
        virtual void productChanged (const Product& product, bool alsoSharingPlugin) = 0;

    protected:
        ~Listener() = default;
    };

    ProductActions (kestro::gui::UserSettings& settings,
                    backend::BackendFacade& backend,
                    ProductsController& productsController,
                    DownloadController& downloads,
                    InstallController& installs,
                    BatchRunner& batch,
                    const CatalogLists& lists,
                    kestro::gui::Overlay& overlay,
                    Listener& listener);
    ~ProductActions();

    void perform (const Product& product, ProductAction action);

    /** Tells the user why the product's download failed; a cancel is the user's own doing and says nothing. */
    void downloadFailed (const Product& product, const backend::JobOutcome& outcome);

    /** The address of the product's page: the slug is percent-encoded, so it can add nothing but
        text to the path. */
    static juce::String productPageUrl (const juce::String& siteBase, const juce::String& slug);

    /** Sentences shown to the user. */
    static constexpr const char* downloadFailedText = "Couldn't download this product. Check your connection and try again.";
    static juce::String cancelFailedText (const juce::String& title);

private:
    void install (const Product& product);
    void install (const Product& product, backend::InstallFormats formats);
    void download (const Product& product);
    void uninstall (const Product& product);
    void cancel (const Product& product);
    void deleteDownload (const Product& product);
    void showReleaseNotes (const Product& product);
    void openProductPage (const Product& product);
    void setLocation (int productId, const juce::String& folder);
    void showAdvancedInstall (const Product& product);
    void showRepair (const Product& product);
    void showContentLocation (const Product& product, kestro::gui::ContentLocationModal::Mode mode);
    void showAlert (const juce::String& message);

    kestro::gui::UserSettings& settings;
    backend::BackendFacade& backend;
    ProductsController& productsController;
    DownloadController& downloads;
    InstallController& installs;
    BatchRunner& batch;
    const CatalogLists& lists;
    kestro::gui::Overlay& overlay;
    Listener& listener;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductActions)
    JUCE_DECLARE_NON_COPYABLE (ProductActions)
};
