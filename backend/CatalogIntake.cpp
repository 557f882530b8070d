#include "backend/CatalogIntake.h"

#include "account/ProductsModel.h"
#include "backend/StateStore.h"

namespace backend
{
CatalogIntake::CatalogIntake (StateStore& s) : store (s) {}

CatalogIntake::~CatalogIntake()
{
    // The pool's own stop drops the jobs that have not started.
    finish();
}

void CatalogIntake::takeIn (Catalog catalog, Wanted wanted, Done done)
{
    queue (std::move (catalog), true, std::move (wanted), std::move (done));
}

void CatalogIntake::refreshLocations (Catalog catalog, Wanted wanted, Done done)
{
    queue (std::move (catalog), false, std::move (wanted), std::move (done));
}

void CatalogIntake::queue (Catalog catalog, bool intoState, Wanted wanted, Done done)
{
    if (catalog == nullptr)
        return;

    // A lambda job must be copyable: the catalog travels in a shared slot.
    auto slot = std::make_shared<Catalog> (std::move (catalog));

    thread.addJob ([this, slot, intoState, wanted = std::move (wanted), done = std::move (done)]
                   {
                       auto taken = std::move (*slot);
                       const auto locations = store.getInstalledLocations();
                       taken->updateInstalledLocations (locations.byId);
                       auto version = locations.version;
                       // Asked last, so a cancel that comes while the catalog is made keeps it out.
                       auto form = intoState ? taken->toVar() : juce::var();

                       if (wanted != nullptr && ! wanted())
                           return;

                       // A location set since it was read is kept by the store and changes the
                       // version, so the catalog is not taken as current.
                       if (intoState)
                           store.adoptCatalog (std::move (form), version);

                       if (done != nullptr)
                           done (std::move (taken), version); });
}

void CatalogIntake::finish()
{
    // One thread takes the jobs in the order they came: this one runs after all before it.
    juce::WaitableEvent finished;
    thread.addJob ([&finished]
                   { finished.signal(); });
    finished.wait (-1);
}
} // namespace backend
