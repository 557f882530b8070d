#pragma once

#include "shared/JoiningThreadPool.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kestro::licensing
{
class ProductsModel;
}

namespace backend
{
class StateStore;

/** Makes each loaded catalog current with the state store, on a thread of its own: its products
    get the installed locations the store holds, and it becomes the state's products list
    (StateStore::adoptCatalog with ProductsModel::toVar's form; the list it replaces is freed
    there too). For a large catalog each step is work in step with its size, which the message
    thread must not wait for. One catalog at a time, in the order given.
    */
class CatalogIntake
{
public:
    using Catalog = std::unique_ptr<kestro::licensing::ProductsModel>;

    /** Gets the catalog back on the intake's thread, with the locations' version its products
        are current at: while StateStore::getLocationsVersion still gives it, the catalog holds
        the store's locations. */
    using Done = std::function<void (Catalog, std::uint64_t locationsVersion)>;

    /** Asked once the catalog is ready to enter the store; false drops it there (neither the
        store nor done get it). */
    using Wanted = std::function<bool()>;

    /** The store must outlive the intake. */
    explicit CatalogIntake (StateStore& store);

    /** finish(): nothing given is left out of the store. */
    ~CatalogIntake();

    /** Queues a newly loaded catalog. Any thread. */
    void takeIn (Catalog catalog, Wanted wanted, Done done);

    /** Queues a catalog already taken in whose locations changed since: they are read again. */
    void refreshLocations (Catalog catalog, Wanted wanted, Done done);

    /** Returns once everything queued before the call is done. */
    void finish();

private:
    void queue (Catalog catalog, bool intoState, Wanted wanted, Done done);

    StateStore& store;
    kestro::JoiningThreadPool thread { 1 };

    JUCE_DECLARE_NON_COPYABLE (CatalogIntake)
};
} // namespace backend
