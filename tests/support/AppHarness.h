#pragma once

// The program's session as the main window builds it. Header only: it needs the
// application library, which the test kit does not link.

#include "app/AppSession.h"
#include "backend/installer/IHelperLifecycle.h"
#include "gui/dialogs/Overlay.h"
#include "support/DemoCatalog.h"
#include "support/FakeAccountServer.h"
#include "support/MachineScanRoots.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <memory>

namespace kestro::test
{
/** A service that is already there: nothing to register or start. */
class PresentHelper : public backend::installer::IHelperLifecycle
{
public:
    bool isInstalled() override { return true; }
    juce::Result install() override { return juce::Result::ok(); }
    juce::Result ensureRunning() override { return juce::Result::ok(); }
    juce::Result shutdown() override { return juce::Result::ok(); }
};

/** The program's session over the demo catalog on a loopback account server and a real
    backend in a sandbox, talking to the given service client. Blocking waits are short. */
class AppHarness
{
public:
    static constexpr int shortWaitMs = 1000;

    using ServiceMaker = std::function<
        std::shared_ptr<backend::installer::IPrivilegedInstallerService>()>;

    /** The service client is made once the sandbox exists. */
    explicit AppHarness (ServiceMaker makeService, FakeAccountServer::Options serverOptions = withOtherOrigin())
        : server (serverOptions),
          session (optionsFor (server, std::move (makeService)), dialogs)
    {
    }

    ~AppHarness() { dialogs.show (nullptr); }

    /** Serves the demo catalog with its product files. */
    juce::Result serve() { return DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder()); }

    /** Serves the demo catalog, signs in, loads the backend state and the
   * products. */
    juce::Result start()
    {
        if (auto served = serve(); served.failed())
            return served;

        api.setAccessToken (server.issueTokens ("demo")["token"].toString());

        bool initialised = false;
        facade->initialise ([&] (juce::Result)
                            { initialised = true; });

        if (! pumpUntil ([&]
                         { return initialised; },
                         10000))
            return juce::Result::fail ("the backend did not load its state");

        return juce::Result::ok();
    }

    /** Loads the catalog (no scan) and waits for it. */
    bool loadProducts()
    {
        struct Waiter : ProductsController::Listener
        {
            void productsLoaded (ProductsController&,
                                 const kestro::licensing::ProductsModel&) override
            {
                done = true;
            }
            void productsFailed (ProductsController&, const juce::String&) override
            {
                done = true;
            }
            bool done = false;
        } waiter;

        productsController->addListener (&waiter);
        productsController->refreshProducts (false);
        const auto ok = pumpUntil ([&]
                                   { return waiter.done; },
                                   15000);
        productsController->removeListener (&waiter);
        return ok && ! products.products.empty();
    }

    /** start(), the scans pointed at the sandbox's plug-in folders, then loadProducts(): where
        a test that installs for real begins. */
    juce::Result startWithProducts()
    {
        if (auto started = start(); started.failed())
            return started;

        useMachineScanRoots (facade->getStateStore());
        return loadProducts() ? juce::Result::ok() : juce::Result::fail ("the products did not load");
    }

    kestro::licensing::ProductModel product (int id) const
    {
        if (auto found = products.findById (id))
            return *found;

        return {};
    }

    Sandbox sandbox;
    FakeAccountServer server;
    gui::Overlay dialogs;
    AppSession session;

    // The session's parts, by the names the tests know them.
    kestro::licensing::ApiClient& api = session.api;
    gui::UserSettings& settings = session.settings;
    PluginInventoryModel& inventory = session.inventory;
    kestro::licensing::ProductsModel& products = session.products;
    backend::BackendFacade* const facade = &session.backend;
    PluginScanController* const scans = &session.scanController;
    ImageLibrary* const images = &session.images;
    ProductsController* const productsController = &session.productsController;
    DownloadController* const downloads = &session.downloadController;
    InstallController* const installs = &session.installController;

private:
    static FakeAccountServer::Options withOtherOrigin()
    {
        FakeAccountServer::Options options;
        options.otherOrigin = true;
        return options;
    }

    static AppSession::Options optionsFor (const FakeAccountServer& server, ServiceMaker makeService)
    {
        AppSession::Options options;
        options.api = { server.baseUrl(), 5000, 5, 2500, shortWaitMs };
        options.scan.cancelWaitMs = shortWaitMs;
        options.backend.installerService = makeService();
        options.backend.makeHelperLifecycle = []
        {
            return std::make_unique<PresentHelper>();
        };
        return options;
    }
};
} // namespace kestro::test
