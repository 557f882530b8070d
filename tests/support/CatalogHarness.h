#pragma once

// The catalog of an AppHarness's session, shown. Header only: it needs the application
// library, which the test kit does not link.

#include "app/catalog/CatalogController.h"
#include "support/AccountOwnership.h"
#include "support/AppHarness.h"

namespace kestro::test
{
/** The account's ownership applied and the catalog built and shown in a 1000 x 800 view, as the
    main window does once the products are loaded; helpers read what the user would see. */
class CatalogHarness
{
public:
    explicit CatalogHarness (AppHarness& harness) : app (harness) {}

    ~CatalogHarness() { overlay.show (nullptr); }

    /** Call once the products are loaded. */
    juce::Result start()
    {
        if (auto owned = applyAccountOwnership (app.session.accountLists, app.products); owned.failed())
            return owned;

        catalog->getView().setSize (1000, 800);
        catalog->rebuildLists();
        catalog->finishRebuildNow();
        catalog->refreshViewNow();

        // The view takes what a slice leaves on later turns: the tests start from the catalog
        // as the window shows it once settled, draft included, however busy the machine.
        if (! pumpUntil ([this]
                         { return ! catalog->getView().hasWaitingTiles(); }))
            return juce::Result::fail ("the catalog's view did not take its entries");

        return juce::Result::ok();
    }

    CatalogView& view() { return catalog->getView(); }

    /** What the user asks of the product through its tile. */
    void perform (const kestro::licensing::ProductModel& product, ProductAction action) { catalog->getActions().perform (product, action); }

    const CatalogEntry* entry (int id) const
    {
        return catalog->getLists().find (id);
    }

    /** The product's tile status in the catalog's lists; -1 when it is not listed. */
    int status (int id) const
    {
        const auto* e = entry (id);
        return e != nullptr ? (int) e->getState().status : -1;
    }

    /** The tile of the product in the section that shows it, once the view follows the lists;
        null when no section does. */
    ProductTile* visibleTile (int id)
    {
        catalog->refreshViewNow();
        view().makeRemainingTiles();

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
    gui::Overlay& overlay = app.dialogs;
    CatalogController* const catalog = &app.session.catalogController;
};
} // namespace kestro::test
