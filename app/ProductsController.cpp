#include "app/ProductsController.h"

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "app/PluginScanController.h"
#include "backend/BackendFacade.h"
#include "backend/StateStore.h"

ProductsController::ProductsController (kestro::licensing::ApiClient& a,
                                        kestro::licensing::ProductsModel& p,
                                        backend::BackendFacade& f,
                                        PluginScanController& s,
                                        ImageLibrary& i)
    : api (a), products (p), facade (f), scanController (s), images (i)
{
}

void ProductsController::refreshProducts (bool runFullScanAfterImages)
{
    facade.getStateStore().adoptProducts (products.toVar());

    const auto cancelsAtStart = cancelCount.load();
    juce::WeakReference<ProductsController> weakThis (this);

    api.getCatalog ([weakThis, runFullScanAfterImages, cancelsAtStart] (const juce::var& response, std::unique_ptr<kestro::licensing::ProductsModel> catalog)
                    {
                        if (auto* self = weakThis.get())
                            self->productsArrived (response, std::move (catalog), runFullScanAfterImages, cancelsAtStart); });
}

void ProductsController::productsArrived (const juce::var& response,
                                          std::unique_ptr<kestro::licensing::ProductsModel> catalog,
                                          bool runFullScanAfterImages,
                                          int cancelsAtStart)
{
    // A cancelled load is no failure: reporting the cancel's error object would sign the user out.
    if (cancelCount.load() != cancelsAtStart)
    {
        api.releaseCatalog (std::move (catalog));
        return;
    }

    if (catalog == nullptr)
    {
        if (response.isVoid() || response.isUndefined())
        {
            listeners.call ([this] (Listener& l)
                            { l.productsFailed (*this, loadFailedText); });
            return;
        }

        if (response.isObject() && response.hasProperty ("message"))
        {
            const auto message = response["message"].toString();
            listeners.call ([this, &message] (Listener& l)
                            { l.productsFailed (*this, message); });
            return;
        }

        // An answer that is no list is an empty catalog.
        catalog = std::make_unique<kestro::licensing::ProductsModel>();
    }

    // Built on a request thread, and the catalog it replaces is freed on one: taking it over
    // costs the same for any size.
    std::swap (products, *catalog);
    api.releaseCatalog (std::move (catalog));

    if (onProductsReplaced != nullptr)
        onProductsReplaced (products);

    products.updateInstalledLocations (facade.getStateStore().getInstalledLocations());

    juce::WeakReference<ProductsController> weakThis (this);

    images.loadAllImages (products, [weakThis, runFullScanAfterImages, cancelsAtStart]
                          {
                              if (auto* self = weakThis.get())
                                  self->imagesLoaded (runFullScanAfterImages, cancelsAtStart); });
}

void ProductsController::imagesLoaded (bool runFullScanAfterImages, int cancelsAtStart)
{
    if (cancelCount.load() != cancelsAtStart)
        return;

    if (runFullScanAfterImages)
        scanController.runScan (products);

    listeners.call ([this] (Listener& l)
                    { l.productsLoaded (*this, products); });
}

void ProductsController::setInstalledLocation (int productId, const juce::String& location)
{
    const auto product = products.findById (productId);

    if (product == nullptr)
        return;

    product->installedLocation = location;

    auto& store = facade.getStateStore();
    store.setInstalledLocation (productId, location);
    store.adoptProducts (products.toVar());
}

void ProductsController::cancel()
{
    // The products request is left to end on its own and its answer dropped: emptying the
    // request pool would also fail the account lists that follow a load.
    ++cancelCount;
    api.cancelAllContentRequests();
    images.cancel();

    if (scanController.isScanRunning())
        scanController.cancelScan();
}
