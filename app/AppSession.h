#pragma once

#include "account/AccountLists.h"
#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "account/LoginController.h"
#include "account/ProductsModel.h"
#include "account/TokenPair.h"
#include "account/UserModel.h"
#include "app/DownloadController.h"
#include "app/ImageLibrary.h"
#include "app/InstallController.h"
#include "app/PluginInventoryModel.h"
#include "app/PluginScanController.h"
#include "app/ProductsController.h"
#include "app/catalog/CatalogController.h"
#include "app/catalog/FiltersController.h"
#include "backend/BackendFacade.h"
#include "gui/settings/UserSettings.h"

#include <functional>

namespace kestro::gui
{
class Overlay;
}

/** Everything the program's screens work on, built and wired in one place: the settings, the
    account client, the backend, the image library, the models and the controllers. Not a
    component: the window and the tests build the same one. On destruction it stores the
    sign-in; the product list is in the state since it loaded (the products controller waits
    for a copy still under way). Message thread only. */
class AppSession : private InstallController::Listener,
                   private FiltersController::Listener
{
public:
    /** What tests replace: the server, the privileged service and its lifecycle, and the waits. */
    struct Options
    {
        kestro::licensing::ApiClient::Options api;
        ImageLibrary::Options images;
        backend::BackendFacade::Options backend;
        PluginScanController::Options scan;
    };

    /** The catalog's dialogs go to dialogs, which must outlive the session. */
    AppSession (Options options, kestro::gui::Overlay& dialogs);
    ~AppSession() override;

    /** Told the failures that are no step of the loading road: preparing the service, installs
        and uninstalls. */
    std::function<void (const juce::String&)> onAlert;

    /** Told what the user should know of an install that did not fail: an installer that put
        an older version in place than the catalog offers, or installs whose ending nobody can
        tell. */
    std::function<void (const juce::String&)> onNotice;

    /** The notice of an install that left an older version than the catalog's. */
    static juce::String olderVersionInstalledText (const juce::String& installedVersion, const juce::String& catalogVersion);

    kestro::gui::UserSettings settings;
    kestro::licensing::ApiClient api;
    ImageLibrary images;
    backend::BackendFacade backend;
    kestro::licensing::TokenPair tokens;
    kestro::licensing::UserModel user;
    kestro::licensing::ProductsModel products;
    kestro::licensing::AccountLists accountLists { api };
    PluginInventoryModel inventory;
    kestro::licensing::AuthSessionController authSession { tokens };
    kestro::licensing::LoginController loginController { api, authSession, user };
    PluginScanController scanController;
    ProductsController productsController { api, products, backend, scanController, images };
    DownloadController downloadController { backend, settings };
    InstallController installController { backend, inventory, downloadController };
    CatalogController catalogController;
    FiltersController filtersController;

private:
    void onInstallCompleted (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product) override;
    void onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>& products) override;
    void onUninstallCompleted (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product) override;
    void filtersChanged (const ProductFiltersModel& filters) override;
    void alert (const juce::String& text);
    void notice (const juce::String& text);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppSession)
    JUCE_DECLARE_NON_COPYABLE (AppSession)
};
