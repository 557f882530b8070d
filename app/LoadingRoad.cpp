#include "app/LoadingRoad.h"
#include "app/AppSession.h"
#include "app/AppTrace.h"
#include "app/Screen.h"
#include "backend/DiagnosticsLog.h"

LoadingRoad::LoadingRoad (AppSession& s, Display& d) : session (s), display (d)
{
    session.loginController.addListener (this);
    session.productsController.addListener (this);
    session.scanController.addListener (this);
    session.accountLists.addListener (this);

    session.scanController.onInitialised = [this]
    {
        if (step == Step::storedState)
            loadProducts();
    };

    session.catalogController.onListsRebuilt = [this]
    {
        if (step == Step::lists)
            catalogListsReady();
    };
}

LoadingRoad::~LoadingRoad()
{
    session.catalogController.onListsRebuilt = nullptr;
    session.scanController.onInitialised = nullptr;
    session.accountLists.removeListener (this);
    session.scanController.removeListener (this);
    session.productsController.removeListener (this);
    session.loginController.removeListener (this);
}

juce::String LoadingRoad::accountListFailedText (kestro::licensing::AccountLists::List list)
{
    return "Couldn't load your " + kestro::licensing::AccountLists::nameOf (list) + ". Check your connection and try again.";
}

void LoadingRoad::start()
{
    session.scanController.initialize();
    // Queued after the state's load, which names the folders earlier downloads went to.
    session.backend.removeLeftoverWork (session.settings.getDownloadDirectory());
    session.loginController.restoreSavedSession();
}

void LoadingRoad::signIn (const juce::String& email, const juce::String& password)
{
    session.loginController.attemptLogin (email, password);
}

void LoadingRoad::refresh()
{
    session.images.clear();
    step = Step::products;
    fullScanAsked = true;
    session.productsController.refreshProducts (true);
}

//==============================================================================
void LoadingRoad::loginBusyChanged (kestro::licensing::LoginController&, bool busy)
{
    if (busy)
        display.showScreen (Screen::loading);
    else if (session.user.email.isEmpty())
        display.showScreen (Screen::login);
}

void LoadingRoad::loginFailed (kestro::licensing::LoginController&, const juce::String& message)
{
    step = Step::signIn;
    display.showScreen (Screen::login);
    const auto text = message.isEmpty() ? juce::String (loginFailedText) : message;
    backend::reportFailure (text, text, "login", {}, {});
    appTrace ("login error " + text);
    display.showLoginError (text);
}

void LoadingRoad::userLoaded (kestro::licensing::LoginController&, const kestro::licensing::UserModel&)
{
    display.showLoadingMessage ("Loading products...");
    display.showScreen (Screen::loading);
    session.images.clear();

    // A stored sign-in can come back before the stored state has loaded: whether a scan is
    // needed is only known once it has.
    if (! session.scanController.isInitialised())
    {
        step = Step::storedState;
        return;
    }

    loadProducts();
}

void LoadingRoad::loggedOut (kestro::licensing::LoginController&)
{
    step = Step::signIn;

    // The next sign-in's products must not inherit this account's ownership.
    session.accountLists.clear();
    display.closeDialogs();
    display.showScreen (Screen::login);
}

//==============================================================================
void LoadingRoad::loadProducts()
{
    step = Step::products;

    // Without a stored scan result the products are followed by a full scan.
    fullScanAsked = ! session.inventory.getLatestScan().isObject();
    appTrace (fullScanAsked ? "load products and scan" : "load products");
    session.productsController.refreshProducts (fullScanAsked);
}

void LoadingRoad::productsLoaded (ProductsController&, const kestro::licensing::ProductsModel&)
{
    if (step != Step::products)
        return;

    // What a program that ended left running in the service is followed, not offered again.
    appStep ("follow orphaned installs");
    session.installController.followOrphanedInstalls (session.products);

    // A scan that has already ended may not have reported yet: its own notice continues then.
    if (fullScanAsked || session.scanController.isScanRunning())
    {
        step = Step::scan;
        return;
    }

    loadAccountLists();
}

void LoadingRoad::productsFailed (ProductsController&, const juce::String& message)
{
    if (step != Step::products)
        return;

    step = Step::signIn;
    display.showLoadingMessage ({});
    session.api.clearAccessToken();
    session.user.firstName = {};
    session.user.lastName = {};
    session.user.email = {};
    display.showScreen (Screen::login);
    display.showAlert (backend::reportFailure (productsFailedText, message, "products", {}, {}));
}

//==============================================================================
void LoadingRoad::scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>&)
{
    if (isLoadingProducts())
        display.showLoadingMessage ("Scanning plugins (" + juce::String (juce::roundToInt (percent)) + "%" + ") ...");
}

void LoadingRoad::scanFinished (PluginScanController&, PluginInventoryModel&)
{
    if (isLoadingProducts())
        loadAccountLists();
}

void LoadingRoad::scanFailed (PluginScanController&, const juce::String& message)
{
    if (! isLoadingProducts())
        return;

    stopScan();
    display.showAlert (backend::reportFailure (scanFailedText, message.isEmpty() ? juce::String ("The plugin scan failed.") : message, "plugin-scan", {}, {}));
}

void LoadingRoad::scanCancelled (PluginScanController&)
{
    if (! isLoadingProducts())
        return;

    // Only the scan dialog goes: an alert shown meanwhile stays.
    display.closeScanDialog();
    stopScan();
}

void LoadingRoad::stopScan()
{
    // The catalog keeps what it showed before.
    step = Step::catalog;
    display.showLoadingMessage ({});
    display.showScreen (Screen::catalog);
}

//==============================================================================
void LoadingRoad::loadAccountLists()
{
    step = Step::accountLists;
    display.showScanFinishing();
    display.showLoadingMessage ("Restoring purchases...");
    session.accountLists.refresh();
}

void LoadingRoad::accountListFailed (kestro::licensing::AccountLists::List list, const juce::String& message)
{
    if (step != Step::accountLists || message.isEmpty())
        return;

    const auto kind = kestro::licensing::AccountLists::nameOf (list);
    display.showAlert (backend::reportFailure (accountListFailedText (list), message, kind, {}, {}));
}

void LoadingRoad::accountListsFinished()
{
    if (step != Step::accountLists)
        return;

    appStep ("apply account lists");
    session.accountLists.applyTo (session.products);
    showCatalog();
}

void LoadingRoad::showCatalog()
{
    // The catalog comes on screen with its tiles, not empty: a long catalog's lists take slices
    // on later turns, and the screen changes when the last is done (at once for a short one).
    step = Step::lists;
    appStep ("rebuild lists");
    session.catalogController.rebuildLists();
}

void LoadingRoad::catalogListsReady()
{
    step = Step::catalog;
    appStep ("refresh view");
    session.catalogController.refreshViewNow();
    appStep ("close scan dialog");
    display.closeScanDialog();
    display.showScreen (Screen::catalog);
    display.showLoadingMessage ({});
}
