#pragma once

// The screens' controllers wired as the main window wires them. Header only: it
// needs the application library, which the test kit does not link.

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/DownloadController.h"
#include "app/ImageLibrary.h"
#include "app/InstallController.h"
#include "app/PluginInventoryModel.h"
#include "app/PluginScanController.h"
#include "app/ProductsController.h"
#include "backend/BackendFacade.h"
#include "backend/installer/IHelperLifecycle.h"
#include "gui/settings/UserSettings.h"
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

/** The controllers over the demo catalog on a loopback account server and a
   real backend in a sandbox, talking to the given service client. Blocking
   waits are short. */
class AppHarness
{
public:
    static constexpr int shortWaitMs = 1000;

    using ServiceMaker = std::function<
        std::shared_ptr<backend::installer::IPrivilegedInstallerService>()>;

    /** The service client is made once the sandbox exists. */
    explicit AppHarness (ServiceMaker makeService)
    {
        backend::BackendFacade::Options options;
        options.installerService = makeService();
        options.makeHelperLifecycle = []
        {
            return std::make_unique<PresentHelper>();
        };

        facade = std::make_unique<backend::BackendFacade> (api, settings, options);
        scans = std::make_unique<PluginScanController> (
            *facade, inventory, PluginScanController::Options { shortWaitMs });
        images = std::make_unique<ImageLibrary> (
            api, ImageLibrary::Options { shortWaitMs });
        productsController = std::make_unique<ProductsController> (
            api, products, *facade, *scans, *images);
        downloads = std::make_unique<DownloadController> (*facade, settings);
        installs =
            std::make_unique<InstallController> (*facade, inventory, *downloads);
    }

    ~AppHarness()
    {
        installs.reset();
        downloads.reset();
        productsController.reset();
        images.reset();
        scans.reset();
        facade.reset();
    }

    /** Serves the demo catalog, signs in, loads the backend state and the
   * products. */
    juce::Result start()
    {
        if (auto served = DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder());
            served.failed())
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
    FakeAccountServer server { FakeAccountServer::Options { true } };
    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options {
        server.baseUrl(),
        5000,
        5,
        2500,
        shortWaitMs } };
    gui::UserSettings settings;
    std::unique_ptr<backend::BackendFacade> facade;
    PluginInventoryModel inventory;
    std::unique_ptr<PluginScanController> scans;
    std::unique_ptr<ImageLibrary> images;
    kestro::licensing::ProductsModel products;
    std::unique_ptr<ProductsController> productsController;
    std::unique_ptr<DownloadController> downloads;
    std::unique_ptr<InstallController> installs;
};
} // namespace kestro::test
