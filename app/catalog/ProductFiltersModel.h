#pragma once

#include "ProductTileState.h"

/** The catalog's three independent filters; the default shows everything. */
struct ProductFiltersModel
{
    enum class CatalogFilter : int
    {
        allProducts = 0,
        myCollection = 1
    };

    enum class StatusFilter : int
    {
        all = 0,
        installed = 1,
        available = 2,
        updatable = 3
    };

    enum class TypeFilter : int
    {
        all = 0,
        instruments = 1,
        sounds = 2
    };

    CatalogFilter catalog = CatalogFilter::allProducts;
    StatusFilter status = StatusFilter::all;
    TypeFilter type = TypeFilter::all;

    bool operator== (const ProductFiltersModel& other) const
    {
        return catalog == other.catalog && status == other.status && type == other.type;
    }

    bool operator!= (const ProductFiltersModel& other) const { return ! operator== (other); }
};

/** Whether the catalog shows the product with this tile state under the filters. */
bool matchesFilters (const kestro::licensing::ProductModel& product,
                     const ProductTileState& state,
                     const ProductFiltersModel& filters);
