#pragma once

#include "ProductTileState.h"

#include <memory>

/** One product of the catalog's lists with its last resolved tile state; the product is the
    state's, the catalog's copy at the time the entry was built (one copy, not one more beside it).

    The state is shared, never changed in place: a new state replaces it, so whoever took a share
    (the view, for a tile it has still to make) keeps what it took without copying thousands of
    states at once. */
class CatalogEntry
{
public:
    CatalogEntry() = default;
    CatalogEntry (ProductTileState s) : state (std::make_shared<const ProductTileState> (std::move (s))) {}

    const ProductTileState& getState() const noexcept { return *state; }
    const std::shared_ptr<const ProductTileState>& shareState() const noexcept { return state; }
    void setState (ProductTileState s) { state = std::make_shared<const ProductTileState> (std::move (s)); }

    const kestro::licensing::ProductModel& getProduct() const noexcept { return state->product; }

private:
    std::shared_ptr<const ProductTileState> state = std::make_shared<const ProductTileState>();
};
