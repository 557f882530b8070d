#pragma once

#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "account/LoginController.h"
#include "account/OrdersController.h"
#include "account/OrdersModel.h"
#include "account/ProductsModel.h"
#include "account/SubscriptionsController.h"
#include "account/SubscriptionsModel.h"
#include "account/TokenPair.h"
#include "account/UserModel.h"
#include "app/DownloadController.h"
#include "app/FooterComponent.h"
#include "app/HeaderComponent.h"
#include "app/ImageLibrary.h"
#include "app/InstallController.h"
#include "app/LoginView.h"
#include "app/PluginInventoryModel.h"
#include "app/PluginScanController.h"
#include "app/ProductsController.h"
#include "app/Screen.h"
#include "app/catalog/CatalogController.h"
#include "app/catalog/FiltersController.h"
#include "backend/BackendFacade.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/dialogs/Overlay.h"
#include "gui/look/LookAndFeel_Dark.h"
#include "gui/settings/UserSettings.h"
#include "gui/widgets/ProgressWheelView.h"
#include "gui/widgets/TextboxComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The content of the main window. It owns everything that lives as long as the window, wires
    the controllers together, shows the login, loading or catalog screen between the header and
    the footer, keeps the current dialog on top, and follows the road from the sign-in through
    the products, the plug-in scan and the account's orders and subscriptions to the catalog.
    On destruction it stores the window size, the session and the product list. */
class MainComponent : public juce::Component,
                      private kestro::gui::Overlay::Listener,
                      private kestro::gui::ModalComponent::Listener,
                      private kestro::licensing::LoginController::Listener,
                      private ProductsController::Listener,
                      private kestro::licensing::OrdersController::Listener,
                      private kestro::licensing::SubscriptionsController::Listener,
                      private PluginScanController::Listener,
                      private FiltersController::Listener,
                      private InstallController::Listener
{
public:
    /** What tests replace: the privileged service and its lifecycle, and the waits. */
    struct Options
    {
        backend::BackendFacade::Options backend;
        PluginScanController::Options scan;
    };

    MainComponent();
    explicit MainComponent (Options options);
    ~MainComponent() override;

    /** Stores the number and re-shows the screen, the header and the footer, even when unchanged. */
    void setScreen (int screenId);
    int getScreen() const noexcept { return screen.getCurrent(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The stored size, scaled to fit 80 % of the display's user area when it does not; a size
        below the smallest window (damaged settings) counts as the default size. */
    static juce::Rectangle<int> initialSize (int storedWidth, int storedHeight, std::optional<juce::Rectangle<int>> userArea);

    /** The header, screen and footer bands for a size. */
    struct Bands
    {
        juce::Rectangle<int> header, screen, footer;
    };
    static Bands bandsFor (int width, int height);

    static constexpr int minimumWidth = 774, minimumHeight = 786;

    // Reached by tests and the window.
    kestro::gui::UserSettings& getSettings() noexcept { return settings; }
    kestro::gui::Overlay& getOverlay() noexcept { return overlay; }
    LoginView& getLoginView() noexcept { return loginView; }
    kestro::gui::ProgressWheelView& getLoadingView() noexcept { return loadingView; }
    HeaderComponent& getHeader() noexcept { return header; }
    FooterComponent& getFooter() noexcept { return footer; }
    CatalogController& getCatalogController() noexcept { return catalogController; }
    backend::BackendFacade& getBackend() noexcept { return backend; }
    const kestro::licensing::UserModel& getUser() const noexcept { return user; }

private:
    // Listeners -------------------------------------------------------------------------------
    void overlayChanged (int change) override;
    void onChoiceSelected (juce::WeakReference<kestro::gui::ModalComponent> modal, int choice) override;
    void onCloseRequested (kestro::gui::ModalComponent&) override {}

    void loggedOut (kestro::licensing::LoginController&) override;
    void loginBusyChanged (kestro::licensing::LoginController&, bool busy) override;
    void loginFailed (kestro::licensing::LoginController&, const juce::String& message) override;
    void sessionRestoreFailed (kestro::licensing::LoginController&) override {}
    void userLoaded (kestro::licensing::LoginController&, const kestro::licensing::UserModel&) override;
    void loadProducts();

    void productsLoaded (ProductsController&, const kestro::licensing::ProductsModel&) override;
    void productsFailed (ProductsController&, const juce::String& message) override;

    void ordersLoaded (kestro::licensing::OrdersController&) override;
    void ordersFailed (kestro::licensing::OrdersController&, const juce::String& message) override;
    void subscriptionsLoaded (kestro::licensing::SubscriptionsController&) override;
    void subscriptionsFailed (kestro::licensing::SubscriptionsController&, const juce::String& message) override;

    void scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>& plugins) override;
    void scanFinished (PluginScanController&, PluginInventoryModel& inventory) override;
    void scanFailed (PluginScanController&, const juce::String& message) override;
    void scanCancelled (PluginScanController&) override;

    void filtersChanged (const ProductFiltersModel& filters) override;

    void onInstallCompleted (juce::Result result, const kestro::licensing::ProductModel& product) override;
    void onUninstallCompleted (juce::Result result, const kestro::licensing::ProductModel& product) override;

    // Screens and dialogs ---------------------------------------------------------------------
    void showScreenComponent (Screen&);
    void bringDialogToFront();
    void showDialog (std::unique_ptr<kestro::gui::ModalComponent> dialog);
    void showAlert (const juce::String& text);
    void showAccountModal();
    void showSettingsModal();
    void startPluginScan();
    void setLoadingMessage (const juce::String& text);
    void onAccountListFinished();
    void showCatalog();
    void prepareLicenceText();
    void releaseFooterToggles();

    // Members, in the order they are built ----------------------------------------------------
    kestro::gui::UserSettings settings;
    kestro::licensing::ApiClient api;
    ImageLibrary images { api };
    backend::BackendFacade backend;
    kestro::licensing::TokenPair tokens;
    kestro::licensing::UserModel user;
    kestro::licensing::ProductsModel products;
    kestro::licensing::OrdersModel orders;
    kestro::licensing::SubscriptionsModel subscriptions;
    PluginInventoryModel inventory;
    LoginView loginView;
    kestro::gui::ProgressWheelView loadingView;
    Screen screen;
    Screen::Attachment screenAttachment { screen };
    kestro::gui::TextboxComponent eulaText;
    kestro::gui::Overlay overlay;
    juce::Component* currentScreenComponent = nullptr;
    kestro::licensing::AuthSessionController session { tokens };
    kestro::licensing::LoginController loginController { api, session, user };
    PluginScanController scanController;
    ProductsController productsController { api, products, backend, scanController, images };
    DownloadController downloadController { backend, settings };
    InstallController installController { backend, inventory, downloadController };
    kestro::licensing::OrdersController ordersController { api, orders };
    CatalogController catalogController;
    kestro::licensing::SubscriptionsController subscriptionsController { api, subscriptions };
    FiltersController filtersController;
    kestro::gui::LookAndFeel_Dark darkLookAndFeel;
    HeaderComponent header { filtersController, screen };
    FooterComponent footer { screen };

    /** Adds a listener for exactly its own lifetime. */
    template <typename Broadcaster, typename ListenerType>
    struct Registration
    {
        Registration (Broadcaster& b, ListenerType* l) : broadcaster (b), listener (l) { broadcaster.addListener (listener); }
        ~Registration() { broadcaster.removeListener (listener); }

        Broadcaster& broadcaster;
        ListenerType* listener;

        JUCE_DECLARE_NON_COPYABLE (Registration)
    };

    Registration<kestro::gui::Overlay, kestro::gui::Overlay::Listener> onOverlay { overlay, this };
    Registration<kestro::licensing::LoginController, kestro::licensing::LoginController::Listener> onLogin { loginController, this };
    // The install and catalog controllers register with the download and install controllers
    // themselves, in that order; this one hears the installs after the catalog has refreshed.
    Registration<InstallController, InstallController::Listener> onInstalls { installController, this };
    Registration<ProductsController, ProductsController::Listener> onProducts { productsController, this };
    Registration<kestro::licensing::OrdersController, kestro::licensing::OrdersController::Listener> onOrders { ordersController, this };
    Registration<kestro::licensing::SubscriptionsController, kestro::licensing::SubscriptionsController::Listener> onSubscriptions { subscriptionsController, this };
    Registration<PluginScanController, PluginScanController::Listener> onScans { scanController, this };
    Registration<FiltersController, FiltersController::Listener> onFilters { filtersController, this };

    int pendingAccountLists = 0;

    /** A full scan was asked for with the products and has not reported its end yet. */
    bool scanAwaited = false;
    bool productsAwaitState = false; // signed in before the stored state had loaded

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
