#pragma once

#include "account/AccountLists.h"
#include "account/LoginController.h"
#include "app/PluginScanController.h"
#include "app/ProductsController.h"

class AppSession;

/** The road from the sign-in to the catalog: the user record, the products with their pictures,
    a full plug-in scan when none is stored (or the footer's Refresh asked for one), the account's
    orders and subscriptions, then the catalog. It is the one listener of these controllers'
    results and takes the next step itself; a result that is not the current step's is dropped,
    so a sign-out or a stopped step ends the road. The window is told only what to show.
    Message thread only. */
class LoadingRoad : private kestro::licensing::LoginController::Listener,
                    private ProductsController::Listener,
                    private PluginScanController::Listener,
                    private kestro::licensing::AccountLists::Listener
{
public:
    enum class Step
    {
        signIn, // the login screen, or a sign-in under way
        storedState, // signed in before the stored scan had loaded
        products, // the product list and its pictures
        scan, // the full plug-in scan
        accountLists, // orders and subscriptions
        lists, // the catalog's lists, resolved in slices while the loading screen stays
        catalog // the road's end; also where a stopped scan leaves it
    };

    /** What the road asks the window to show. */
    class Display
    {
    public:
        virtual ~Display() = default;
        virtual void showScreen (int screenId) = 0;
        virtual void showLoadingMessage (const juce::String& text) = 0;
        virtual void showLoginError (const juce::String& text) = 0;
        virtual void showAlert (const juce::String& text) = 0;

        /** The scan's work is done: a scan dialog on screen shows its wrap-up. */
        virtual void showScanFinishing() = 0;

        /** The scan dialog goes, when it is on screen; any other dialog stays. */
        virtual void closeScanDialog() = 0;

        /** Signed out: whatever dialog is on screen goes. */
        virtual void closeDialogs() = 0;
    };

    LoadingRoad (AppSession& session, Display& display);
    ~LoadingRoad() override;

    /** Loads the stored state and restores a stored sign-in. */
    void start();

    void signIn (const juce::String& email, const juce::String& password);

    /** The footer's Refresh: the products again, always with a full scan; the screen stays. */
    void refresh();

    Step getStep() const noexcept { return step; }

    static constexpr const char* loginFailedText = "Unable to login. Please try again.";
    static constexpr const char* productsFailedText = "Couldn't load your products. Check your connection and try again.";
    static constexpr const char* scanFailedText = "Plugin scan didn't finish. Try again.";
    static juce::String accountListFailedText (kestro::licensing::AccountLists::List list);

private:
    void loadProducts();
    void loadAccountLists();
    void showCatalog();
    void catalogListsReady();
    void stopScan();
    bool isLoadingProducts() const noexcept { return step == Step::products || step == Step::scan; }

    void loggedOut (kestro::licensing::LoginController&) override;
    void loginBusyChanged (kestro::licensing::LoginController&, bool busy) override;
    void loginFailed (kestro::licensing::LoginController&, const juce::String& message) override;
    void userLoaded (kestro::licensing::LoginController&, const kestro::licensing::UserModel&) override;

    void productsLoaded (ProductsController&, const kestro::licensing::ProductsModel&) override;
    void productsFailed (ProductsController&, const juce::String& message) override;

    void scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>&) override;
    void scanFinished (PluginScanController&, PluginInventoryModel&) override;
    void scanFailed (PluginScanController&, const juce::String& message) override;
    void scanCancelled (PluginScanController&) override;

    void accountListFailed (kestro::licensing::AccountLists::List list, const juce::String& message) override;
    void accountListsFinished() override;

    AppSession& session;
    Display& display;
    Step step = Step::signIn;
    bool fullScanAsked = false; // with the products of the current load

    JUCE_DECLARE_NON_COPYABLE (LoadingRoad)
};
