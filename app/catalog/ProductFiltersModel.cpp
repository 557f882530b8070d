/*
 * Tests a tile against ownership, type and status in turn: the first filter it fails hides it, and
 * a filter left at its default passes everything.
 */
#include "ProductFiltersModel.h"

bool matchesFilters (const kestro::licensing::ProductModel& product,
                     const ProductTileState& state,
                     const ProductFiltersModel& filters)
{
    if (filters.catalog == ProductFiltersModel::CatalogFilter::myCollection && ! product.owned)
        return false;

    if (filters.type == ProductFiltersModel::TypeFilter::instruments && ! product.isInstrument())
        return false;

    if (filters.type == ProductFiltersModel::TypeFilter::sounds && ! (product.isSoundExpansionPack() || product.isPresetPack()))
        return false;

    using S = ProductTileState;
    const auto s = state.status;

    using Status = ProductFiltersModel::StatusFilter;

    switch (filters.status)
    {
        case Status::installed:
            return s == S::installed;

        // notOwned counts as available too; hiding products the user doesn't own is left to the
        // catalog filter above.
        case Status::available:
            return s == S::available || s == S::queued || s == S::downloading || s == S::readyToInstall
                   || s == S::installing || s == S::requiresInstrument || s == S::notOwned;

        // A running job replaces the update status, so the flag keeps the tile listed meanwhile:
        // downloading with updateAvailable set matches here and under available, without it only
        // under available.
        case Status::updatable:
            return s == S::update
                   || (state.updateAvailable
                       && (s == S::queued || s == S::downloading || s == S::readyToInstall || s == S::installing
                           || s == S::uninstalling));

        // A tile in repair matches none of the cases above, so it shows only here.
        case Status::all:
        default:
            return true;
    }
}
