#pragma once

#include "backend/CatalogIntake.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace backend
{
class BackendFacade;
}

namespace kestro::licensing
{
class ApiClient;
class ProductsModel;
} // namespace kestro::licensing

class ImageLibrary;
class PluginScanController;

/** Loads the account's catalog into the products model: the product list from the web API,
    each product's stored content location, the tile pictures, then (when asked) a full
    plug-in scan. Stores content locations the user picks, and cancels a load together with
    its picture downloads and its scan. All calls and notices happen on the message thread.

    A loaded catalog reads its locations from the state and becomes the state's products list
    on a thread of its own (backend::CatalogIntake) before it replaces the model. The store
    keeps the locations, so the list is never copied again: not when a location is chosen, a
    load starts or the program ends. Destruction waits for a catalog still being copied.
*/
class ProductsController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The list, the locations and the pictures are in place; an asked-for scan has started. */
        virtual void productsLoaded (ProductsController&, const kestro::licensing::ProductsModel&) {}

        virtual void productsFailed (ProductsController&, const juce::String& message) {}
    };

    ProductsController (kestro::licensing::ApiClient& api,
                        kestro::licensing::ProductsModel& products,
                        backend::BackendFacade& facade,
                        PluginScanController& scanController,
                        ImageLibrary& images);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void refreshProducts (bool runFullScanAfterImages);

    /** Records the folder the user chose for a product's content; an unknown id changes nothing. */
    void setInstalledLocation (int productId, const juce::String& location);
    void clearInstalledLocation (int productId) { setInstalledLocation (productId, {}); }

    /** Ends the load in progress: its answer is dropped, picture work and a running scan are
        stopped and nothing more is reported for it. Other requests of the account client go
        on. Blocks while running work ends. */
    void cancel();

    /** Called as soon as a load has replaced the product list, before anything reads it. */
    std::function<void (kestro::licensing::ProductsModel&)> onProductsReplaced;

    static constexpr const char* loadFailedText = "Failed to load products.";

private:
    void productsArrived (const juce::var& response,
                          std::unique_ptr<kestro::licensing::ProductsModel> catalog,
                          bool runFullScanAfterImages,
                          int cancelsAtStart);
    void takeIn (std::unique_ptr<kestro::licensing::ProductsModel> catalog,
                 bool locationsOnly,
                 int arrival,
                 bool runFullScanAfterImages,
                 int cancelsAtStart);
    void catalogTakenIn (std::unique_ptr<kestro::licensing::ProductsModel> catalog,
                         std::uint64_t locationsVersion,
                         int arrival,
                         bool runFullScanAfterImages,
                         int cancelsAtStart);
    void imagesLoaded (bool runFullScanAfterImages, int cancelsAtStart);

    kestro::licensing::ApiClient& api;
    kestro::licensing::ProductsModel& products;
    backend::BackendFacade& facade;
    PluginScanController& scanController;
    ImageLibrary& images;
    juce::ListenerList<Listener> listeners;

    // Raised by every cancel. A load remembers the count it started under, so an answer to a
    // cancelled load (the account client answers dropped requests with an error object) is
    // dropped even when a newer load started meanwhile.
    std::atomic<int> cancelCount { 0 };

    // Catalogs are numbered as they arrive: one whose locations had to be read again comes back
    // after a later one, and must not replace it.
    int arrivals = 0;
    int newestTakenOver = 0;

    // Last: its thread asks cancelCount until it has stopped.
    backend::CatalogIntake intake;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductsController)
    JUCE_DECLARE_NON_COPYABLE (ProductsController)
};
