#include "app/AppTrace.h"
#include "app/MainComponent.h"
#include "app/PluginScanModal.h"
#include "backend/DiagnosticsLog.h"
#include "backend/StateSaver.h"
#include "backend/StateStore.h"
#include "gui/dialogs/AccountModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/EulaModal.h"
#include "gui/dialogs/SettingsModal.h"

#include <BinaryData.h>

namespace
{
constexpr int sessionLockTimeoutMs = 10000;

const char* const productsFailedText = "Couldn't load your products. Check your connection and try again.";
const char* const ordersFailedText = "Couldn't load your orders. Check your connection and try again.";
const char* const subscriptionsFailedText = "Couldn't load your subscriptions. Check your connection and try again.";
const char* const scanFailedText = "Plugin scan didn't finish. Try again.";
const char* const loginFailedText = "Unable to login. Please try again.";

std::optional<juce::Rectangle<int>> primaryUserArea()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;

    return std::nullopt;
}
} // namespace

MainComponent::MainComponent() : MainComponent (Options {}) {}

MainComponent::MainComponent (Options options)
    : backend (api, settings, std::move (options.backend)),
      scanController (backend, inventory, options.scan),
      catalogController (settings, inventory, backend, productsController, products, downloadController, installController, images, overlay),
      filtersController (BinaryData::notification_svg)
{
    setLookAndFeel (&darkLookAndFeel);

    addAndMakeVisible (header);
    addAndMakeVisible (footer);

    loginView.onLogin = [this] (const juce::String& email, const juce::String& password)
    { loginController.attemptLogin (email, password); };

    footer.getAccountButton().onClick = [this]
    { showAccountModal(); };
    footer.getSettingsButton().onClick = [this]
    { showSettingsModal(); };
    footer.getRefreshButton().onClick = [this]
    { startPluginScan(); };

    footer.getViewButton().getToggleStateValue().referTo (settings.getPropertyAsValue (kestro::gui::SettingsIds::catalogViewType));
    catalogController.updateViewMode();

    juce::WeakReference<MainComponent> weakThis (this);
    backend.onFailure = [weakThis] (juce::String text)
    {
        if (auto* self = weakThis.get())
            self->showAlert (text);
    };

    catalogController.applyFilters (filtersController.getFilters());

    catalogController.onUpdatesAvailableChanged = [this] (bool available)
    { filtersController.getView().setUpdateBadgeVisible (available); };

    const auto size = initialSize (settings.getWindowWidth(), settings.getWindowHeight(), primaryUserArea());
    setSize (size.getWidth(), size.getHeight());

    // A new product list starts unowned; until new account lists arrive (a refresh may stop
    // before they do) the ones still held decide what is owned.
    productsController.onProductsReplaced = [this] (kestro::licensing::ProductsModel& replaced)
    { replaced.applyEntitlements (orders, subscriptions); };

    scanController.onInitialised = [this]
    {
        if (productsAwaitState)
            loadProducts();
    };
    scanController.initialize();
    loginController.restoreSavedSession();

    screenAttachment.callback = [this] (Screen& s)
    { showScreenComponent (s); };
    screenAttachment.screenChanged (screen);

    prepareLicenceText();
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);

    settings.setWindowWidth (getWidth());
    settings.setWindowHeight (getHeight());

    // A refresh still shown in its dialog ends with the window, and nobody here may react to
    // that any more; the dialog goes while everything it refers to still exists.
    scanController.removeListener (this);
    productsController.removeListener (this);
    overlay.removeListener (this);

    if (dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()) != nullptr)
        productsController.cancel();

    overlay.show (nullptr);

    if (auto lock = session.lockSession (sessionLockTimeoutMs); lock.isHeld())
    {
        session.saveSession();
        lock.release();
    }

    backend.getStateStore().setProducts (products.toVar());
    appTrace ("state saves " + juce::String (backend.getStateSaver().getNumSaves()));
}

//==============================================================================
juce::Rectangle<int> MainComponent::initialSize (int storedWidth, int storedHeight, std::optional<juce::Rectangle<int>> userArea)
{
    // A size no window of ours can have comes from a damaged settings file.
    if (storedWidth < minimumWidth || storedHeight < minimumHeight)
    {
        storedWidth = kestro::gui::UserSettings::defaultWindowWidth;
        storedHeight = kestro::gui::UserSettings::defaultWindowHeight;
    }

    if (! userArea.has_value())
        return { storedWidth, storedHeight };

    const auto maxWidth = 0.8 * userArea->getWidth();
    const auto maxHeight = 0.8 * userArea->getHeight();

    if (storedWidth <= maxWidth && storedHeight <= maxHeight)
        return { storedWidth, storedHeight };

    const auto scale = juce::jmin (maxHeight / storedHeight, maxWidth / storedWidth);
    return { juce::jmax (1, (int) (storedWidth * scale)), juce::jmax (1, (int) (storedHeight * scale)) };
}

MainComponent::Bands MainComponent::bandsFor (int width, int height)
{
    const auto headerHeight = juce::jmin (height, 128, juce::roundToInt ((float) height * 0.15f));
    const auto footerHeight = juce::jmin (height - headerHeight, 40, juce::roundToInt ((float) height * 0.05f));

    return { { 0, 0, width, headerHeight },
             { 0, headerHeight, width, height - headerHeight - footerHeight },
             { 0, height - footerHeight, width, footerHeight } };
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    const auto bands = bandsFor (getWidth(), getHeight());
    header.setBounds (bands.header);
    footer.setBounds (bands.footer);

    if (currentScreenComponent != nullptr)
        currentScreenComponent->setBounds (bands.screen);

    if (auto* dialog = overlay.getCurrentModal())
        dialog->setBounds (getLocalBounds());
}

//==============================================================================
void MainComponent::setScreen (int screenId)
{
    appTrace ("screen " + juce::String (screenId));
    screen.set (screenId);
}

void MainComponent::showScreenComponent (Screen& s)
{
    juce::Component* next = nullptr;

    switch (s.getCurrent())
    {
        case Screen::login:
            next = &loginView;
            break;
        case Screen::loading:
            next = &loadingView;
            break;
        case Screen::catalog:
            next = &catalogController.getView();
            break;
        default:
            break;
    }

    if (next != currentScreenComponent)
    {
        if (currentScreenComponent != nullptr)
            removeChildComponent (currentScreenComponent);

        currentScreenComponent = next;

        if (currentScreenComponent != nullptr)
            addAndMakeVisible (currentScreenComponent);

        resized();
    }

    resized();
    bringDialogToFront();
}

void MainComponent::bringDialogToFront()
{
    if (auto* dialog = overlay.getCurrentModal())
    {
        addAndMakeVisible (dialog);
        dialog->setBounds (getLocalBounds());
        dialog->toFront (false);
    }
}

void MainComponent::showDialog (std::unique_ptr<kestro::gui::ModalComponent> dialog)
{
    // Listening before the overlay does: a choice reaches this component before the overlay
    // clears the dialog.
    dialog->addListener (this);
    appTrace ("dialog " + dialog->getTitle().getText());
    overlay.show (std::move (dialog));
}

void MainComponent::showAlert (const juce::String& text)
{
    appTrace ("alert " + text.replace ("\n", "\\n"));
    showDialog (std::make_unique<kestro::gui::AlertModal> (text));
}

void MainComponent::releaseFooterToggles()
{
    for (auto* b : { (juce::Button*) &footer.getAccountButton(), (juce::Button*) &footer.getSettingsButton(), (juce::Button*) &footer.getRefreshButton() })
        b->setToggleState (false, juce::dontSendNotification);
}

void MainComponent::showAccountModal()
{
    showDialog (std::make_unique<kestro::gui::AccountModal> (user, loginController));
    footer.getAccountButton().setToggleState (true, juce::dontSendNotification);
}

void MainComponent::showSettingsModal()
{
    showDialog (std::make_unique<kestro::gui::SettingsModal> (settings));
    footer.getSettingsButton().setToggleState (true, juce::dontSendNotification);
}

void MainComponent::startPluginScan()
{
    images.clear();
    scanAwaited = true;
    productsController.refreshProducts (true);
    showDialog (std::make_unique<PluginScanModal> (productsController, scanController));
    footer.getRefreshButton().setToggleState (true, juce::dontSendNotification);
}

void MainComponent::overlayChanged (int change)
{
    appTrace ("overlay " + juce::String (change));

    if (change == kestro::gui::Overlay::Listener::cleared || change == kestro::gui::Overlay::Listener::replaced)
    {
        releaseFooterToggles();
        // What the closed dialog changed outlives a program that is killed later.
        settings.saveIfChanged();
    }

    bringDialogToFront();
}

void MainComponent::onChoiceSelected (juce::WeakReference<kestro::gui::ModalComponent> modal, int choice)
{
    auto* dialog = modal.get();

    if (dialog == nullptr || choice != 0)
        return;

    if (dynamic_cast<kestro::gui::SettingsModal*> (dialog) != nullptr)
    {
        showDialog (std::make_unique<kestro::gui::EulaModal> (eulaText));
        footer.getSettingsButton().setToggleState (true, juce::dontSendNotification);
    }
    else if (dynamic_cast<kestro::gui::EulaModal*> (dialog) != nullptr)
    {
        showSettingsModal();
    }
}

void MainComponent::prepareLicenceText()
{
    eulaText.setLookAndFeel (&darkLookAndFeel);
    eulaText.setJustification (juce::Justification::topLeft);
    eulaText.setText (juce::String::fromUTF8 (BinaryData::eula_txt, BinaryData::eula_txtSize));
    eulaText.getTextHeight (kestro::gui::EulaModal::getTextWidth());
    eulaText.setLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::setLoadingMessage (const juce::String& text)
{
    if (text != loadingView.getMessage())
        appTrace ("message " + text);

    loadingView.setMessage (text);
}

void MainComponent::loginBusyChanged (kestro::licensing::LoginController&, bool busy)
{
    if (busy)
        setScreen (Screen::loading);
    else if (user.email.isEmpty())
        setScreen (Screen::login);
}

void MainComponent::loginFailed (kestro::licensing::LoginController&, const juce::String& message)
{
    setScreen (Screen::login);
    const auto text = message.isEmpty() ? juce::String (loginFailedText) : message;
    backend::reportFailure (text, message.isEmpty() ? text : message, "login", {}, {});
    appTrace ("login error " + text);
    loginView.showError (text);
}

void MainComponent::userLoaded (kestro::licensing::LoginController&, const kestro::licensing::UserModel&)
{
    setLoadingMessage ("Loading products...");
    setScreen (Screen::loading);
    images.clear();

    // A stored sign-in can come back before the stored state has loaded: whether a scan is
    // needed is only known once it has.
    if (! scanController.isInitialised())
    {
        productsAwaitState = true;
        return;
    }

    loadProducts();
}

void MainComponent::loadProducts()
{
    productsAwaitState = false;

    // Without a stored scan result the products are followed by a full scan.
    scanAwaited = ! inventory.latestScan.isObject();
    appTrace (scanAwaited ? "load products and scan" : "load products");
    productsController.refreshProducts (scanAwaited);
}

void MainComponent::loggedOut (kestro::licensing::LoginController&)
{
    productsAwaitState = false;

    // The next sign-in's products must not inherit this account's ownership.
    orders.clear();
    subscriptions.clear();
    overlay.show (nullptr);
    setScreen (Screen::login);
}

void MainComponent::productsLoaded (ProductsController&, const kestro::licensing::ProductsModel&)
{
    // A scan that has already ended may not have reported yet: its own notice continues then,
    // or the account lists would be asked for twice.
    if (scanAwaited || scanController.isScanRunning())
        return;

    scanFinished (scanController, inventory);
}

void MainComponent::productsFailed (ProductsController&, const juce::String& message)
{
    scanAwaited = false;
    setLoadingMessage ({});
    api.clearAccessToken();
    user.firstName = {};
    user.lastName = {};
    user.email = {};
    setScreen (Screen::login);
    showAlert (backend::reportFailure (productsFailedText, message, "products", {}, {}));
}

void MainComponent::scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>&)
{
    setLoadingMessage ("Scanning plugins (" + juce::String (juce::roundToInt (percent)) + "%" + ") ...");
}

void MainComponent::scanFinished (PluginScanController&, PluginInventoryModel&)
{
    scanAwaited = false;

    if (auto* scanDialog = dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()))
        scanDialog->showFinishing();

    setLoadingMessage ("Restoring purchases...");
    pendingAccountLists = 2;
    ordersController.refreshOrders();
    subscriptionsController.refreshSubscriptions();
}

void MainComponent::scanFailed (PluginScanController&, const juce::String& message)
{
    scanAwaited = false;
    setLoadingMessage ({});
    setScreen (Screen::catalog);
    showAlert (backend::reportFailure (scanFailedText, message.isEmpty() ? juce::String ("The plugin scan failed.") : message, "plugin-scan", {}, {}));
}

void MainComponent::scanCancelled (PluginScanController&)
{
    scanAwaited = false;

    // Only the scan dialog goes: an alert shown meanwhile stays.
    if (dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()) != nullptr)
        overlay.show (nullptr);

    setLoadingMessage ({});
    setScreen (Screen::catalog);
}

void MainComponent::ordersLoaded (kestro::licensing::OrdersController&) { onAccountListFinished(); }

void MainComponent::ordersFailed (kestro::licensing::OrdersController&, const juce::String& message)
{
    if (message.isNotEmpty())
        showAlert (backend::reportFailure (ordersFailedText, message, "orders", {}, {}));

    onAccountListFinished();
}

void MainComponent::subscriptionsLoaded (kestro::licensing::SubscriptionsController&) { onAccountListFinished(); }

void MainComponent::subscriptionsFailed (kestro::licensing::SubscriptionsController&, const juce::String& message)
{
    if (message.isNotEmpty())
        showAlert (backend::reportFailure (subscriptionsFailedText, message, "subscriptions", {}, {}));

    onAccountListFinished();
}

void MainComponent::onAccountListFinished()
{
    if (--pendingAccountLists >= 1)
        return;

    products.applyEntitlements (orders, subscriptions);
    showCatalog();
}

void MainComponent::showCatalog()
{
    catalogController.rebuildLists();

    if (dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()) != nullptr)
        overlay.show (nullptr);

    setScreen (Screen::catalog);
    setLoadingMessage ({});
}

void MainComponent::filtersChanged (const ProductFiltersModel& filters)
{
    catalogController.applyFilters (filters);
}

void MainComponent::onInstallCompleted (juce::Result result, const kestro::licensing::ProductModel& product)
{
    if (result.failed() && ! result.getErrorMessage().containsIgnoreCase ("cancel"))
        showAlert (product.title + "\n\n" + result.getErrorMessage());
}

void MainComponent::onUninstallCompleted (juce::Result result, const kestro::licensing::ProductModel& product)
{
    onInstallCompleted (result, product);
}
