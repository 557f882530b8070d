#pragma once

// The catalog controller over the controllers of an AppHarness. Header only: it needs the
// application library, which the test kit does not link.

#include "app/catalog/CatalogController.h"
#include "gui/dialogs/Overlay.h"
#include "support/AccountOwnership.h"
#include "support/AppHarness.h"

#include <memory>

namespace kestro::test
{
/** The account's ownership applied and the catalog built and shown in a 1000 x 800 view, as the
    main window does once the products are loaded; helpers read what the user would see. */
class CatalogHarness
{
public:
    explicit CatalogHarness (AppHarness& harness) : app (harness) {}

    ~CatalogHarness()
    {
        overlay.show (nullptr);
        catalog.reset();
    }

    /** Call once the products are loaded. */
    juce::Result start()
    {
        if (auto owned = applyAccountOwnership (app.api, app.products); owned.failed())
            return owned;

        catalog = std::make_unique<CatalogController> (app.settings, app.inventory, *app.facade, *app.productsController, app.products, *app.downloads, *app.installs, *app.images, overlay);
        catalog->getView().setSize (1000, 800);
        catalog->rebuildLists();
        return juce::Result::ok();
    }

    CatalogView& view() { return catalog->getView(); }

    const CatalogEntry* entry (int id) const
    {
        for (const auto* list : { &catalog->getInstrumentEntries(), &catalog->getSoundEntries() })
            for (const auto& e : *list)
                if (e.product.id == id)
                    return &e;

        return nullptr;
    }

    /** The product's tile status in the catalog's lists; -1 when it is not listed. */
    int status (int id) const
    {
        const auto* e = entry (id);
        return e != nullptr ? (int) e->state.status : -1;
    }

    /** The tile of the product in the section that shows it; null when no section does. */
    ProductTile* visibleTile (int id)
    {
        for (auto* section : view().getContent().getSections())
            if (const auto it = section->getTiles().find (id); it != section->getTiles().end() && it->second->isVisible() && section->isVisible())
                return it->second.get();

        return nullptr;
    }

    /** The product ids of the download-link requests, in the order they reached the server. */
    juce::Array<int> linkRequests() const
    {
        juce::Array<int> ids;

        for (const auto& body : app.server.bodies ("/wp-json/custom-api/v1/fetch-s3-resource"))
            ids.add (juce::JSON::parse (juce::String (body))["product_id"].toString().getIntValue());

        return ids;
    }

    AppHarness& app;
    gui::Overlay overlay;
    std::unique_ptr<CatalogController> catalog;
};
} // namespace kestro::test
