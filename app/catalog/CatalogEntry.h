#pragma once

#include "ProductTileState.h"

/** One product of the catalog's lists with its last resolved tile state; the product is the
    catalog's copy at the time the entry was built. */
struct CatalogEntry
{
    kestro::licensing::ProductModel product;
    ProductTileState state;
};
