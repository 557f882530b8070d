#pragma once

#include "ProductTileState.h"

/** One product of the catalog's lists with its last resolved tile state; the product is the
    state's, the catalog's copy at the time the entry was built (one copy, not one more beside it). */
struct CatalogEntry
{
    ProductTileState state;

    const kestro::licensing::ProductModel& getProduct() const noexcept { return state.product; }
};
