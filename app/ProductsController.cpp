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
    : api (a), products (p), facade (f), scanController (s), images (i), intake (f.getStateStore())
{
}

void ProductsController::refreshProducts (bool runFullScanAfterImages)
{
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
        api.release (std::move (catalog));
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

    takeIn (std::move (catalog), false, ++arrivals, runFullScanAfterImages, cancelsAtStart);
}

void ProductsController::takeIn (std::unique_ptr<kestro::licensing::ProductsModel> catalog,
                                 bool locationsOnly,
                                 int arrival,
                                 bool runFullScanAfterImages,
                                 int cancelsAtStart)
{
    juce::WeakReference<ProductsController> weakThis (this);

    auto wanted = [this, cancelsAtStart]
    { return cancelCount.load() == cancelsAtStart; };

    auto done = [weakThis, arrival, runFullScanAfterImages, cancelsAtStart] (backend::CatalogIntake::Catalog taken, std::uint64_t version)
    {
        auto slot = std::make_shared<backend::CatalogIntake::Catalog> (std::move (taken));

        juce::MessageManager::callAsync ([weakThis, slot, version, arrival, runFullScanAfterImages, cancelsAtStart]
                                         {
                                             if (auto* self = weakThis.get())
                                                 self->catalogTakenIn (std::move (*slot), version, arrival, runFullScanAfterImages, cancelsAtStart); });
    };

    if (locationsOnly)
        intake.refreshLocations (std::move (catalog), std::move (wanted), std::move (done));
    else
        intake.takeIn (std::move (catalog), std::move (wanted), std::move (done));
}

void ProductsController::catalogTakenIn (std::unique_ptr<kestro::licensing::ProductsModel> catalog,
                                         std::uint64_t locationsVersion,
                                         int arrival,
                                         bool runFullScanAfterImages,
                                         int cancelsAtStart)
{
    if (cancelCount.load() != cancelsAtStart || arrival < newestTakenOver)
    {
        api.release (std::move (catalog));
        return;
    }

    // A location set since the catalog read them (an install that ended, a folder chosen) went
    // to the list shown until now: the catalog reads them again.
    if (facade.getStateStore().getLocationsVersion() != locationsVersion)
    {
        takeIn (std::move (catalog), true, arrival, runFullScanAfterImages, cancelsAtStart);
        return;
    }

    // Built on a request thread, made current on the intake's, and the catalog it replaces is
    // freed on a request thread: taking it over costs the same for any size.
    newestTakenOver = arrival;
    std::swap (products, *catalog);
    api.release (std::move (catalog));

    if (onProductsReplaced != nullptr)
        onProductsReplaced (products);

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

    // The state's list is the catalog's: this entry is all that changes.
    product->installedLocation = location;
    facade.getStateStore().setInstalledLocation (productId, location);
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
