/*
 * Runs matchesFilters over a table in which each row joins one product with one setting of the
 * catalog, status and type filters and lists the tile statuses that should pass. The loop builds a
 * tile state for each status in turn and compares the answer with the list, so a row tests what
 * must be hidden as well as what must be shown. Statuses are plain numbers here and are cast to
 * the enum when the tile state is made.
 */
#include "app/catalog/ProductFiltersModel.h"

#include <gtest/gtest.h>

using kestro::licensing::ProductModel;
using Catalog = ProductFiltersModel::CatalogFilter;
using Status = ProductFiltersModel::StatusFilter;
using Type = ProductFiltersModel::TypeFilter;

TEST (ProductFilters, Matching)
{
    const auto product = [] (const juce::String& category, bool owned)
    {
        ProductModel p;
        p.categories = { category };
        p.owned = owned;
        return p;
    };

    const auto tileState = [] (int status, bool update)
    {
        ProductTileState s;
        s.status = (ProductTileState::Status) status;
        s.updateAvailable = update;
        return s;
    };

    const auto instrument = product (ProductModel::categoryInstruments, true);
    const auto preset = product (ProductModel::categoryPresetPacks, true);
    const auto expansion = product (ProductModel::categorySoundExpansionPacks, true);
    const auto other = product ("Bundles", true);
    const auto notOwned = product (ProductModel::categoryInstruments, false);

    // The statuses the loop tries, which leave out 8. Rows in which the status doesn't matter use
    // this list as their expectation.
    const std::vector<int> every = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 };

    // The update flag widens "updatable": without it status 9 alone passes, with it 1, 2, 3, 4 and
    // 6 pass too. The last row sets all three filters at once, so a filter that is skipped or
    // combined with "or" lets more than status 5 through.
    const struct
    {
        const char* name;
        ProductModel product;
        ProductFiltersModel filters;
        std::vector<int> matchingStatuses; // of 0..11, with the update flag as given
        bool update = false;
    } cases[] = {
        { "defaults show everything", other, {}, every },
        { "installed", instrument, { Catalog::allProducts, Status::installed, Type::all }, { 5 } },
        { "available", instrument, { Catalog::allProducts, Status::available, Type::all }, { 0, 1, 2, 3, 4, 10, 11 } },
        { "updatable without the flag", instrument, { Catalog::allProducts, Status::updatable, Type::all }, { 9 } },
        { "updatable with the flag", instrument, { Catalog::allProducts, Status::updatable, Type::all }, { 1, 2, 3, 4, 6, 9 }, true },
        { "my collection, owned", instrument, { Catalog::myCollection, Status::all, Type::all }, every },
        { "my collection, not owned", notOwned, { Catalog::myCollection, Status::all, Type::all }, {} },
        { "instruments: an instrument", instrument, { Catalog::allProducts, Status::all, Type::instruments }, every },
        { "instruments: a preset pack", preset, { Catalog::allProducts, Status::all, Type::instruments }, {} },
        { "sounds: a preset pack", preset, { Catalog::allProducts, Status::all, Type::sounds }, every },
        { "sounds: an expansion pack", expansion, { Catalog::allProducts, Status::all, Type::sounds }, every },
        { "sounds: neither", other, { Catalog::allProducts, Status::all, Type::sounds }, {} },
        { "all three must pass", preset, { Catalog::myCollection, Status::installed, Type::sounds }, { 5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const int status : every)
        {
            // A status missing from the row's list is expected to be rejected: "installed" lists
            // 5, so the ten others must fail.
            const bool expected = std::find (c.matchingStatuses.begin(), c.matchingStatuses.end(), status) != c.matchingStatuses.end();

            EXPECT_EQ (matchesFilters (c.product, tileState (status, c.update), c.filters), expected) << "status " << status;
        }
    }
}
