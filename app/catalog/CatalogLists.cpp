/*
 * Sorts the products into an instruments list and a sounds list, each entry holding its resolved
 * tile state, and keeps id-to-position maps and a count of updatable entries in step with them. A
 * rebuild fills a separate set of lists, product by product, and compares each with the current
 * lists as it goes; take() then swaps the finished set in and reports what differs. Between
 * rebuilds, store() replaces states in place. The filters only decide what is shown, so
 * filtered-out entries stay in the lists and in the count.
 */
#include "app/catalog/CatalogLists.h"

#include "account/ProductsModel.h"

#include <limits>

CatalogLists::Section CatalogLists::sectionOf (const Product& product)
{
    if (product.downloads.isEmpty() || ! (product.listed || product.owned))
        return Section::none;

    if (product.isInstrument())
        return Section::instruments;

    return product.isSoundExpansionPack() || product.isPresetPack() ? Section::sounds : Section::none;
}

// An update under way still counts, so the number doesn't drop while it is queued or installing:
// update gives true, and so does queued with updateAvailable set. The range test relies on the
// enum order from queued to installing.
bool CatalogLists::isUpdatable (const ProductTileState& state)
{
    const auto status = state.status;
    const auto busy = (status >= ProductTileState::queued && status <= ProductTileState::installing)
                      || status == ProductTileState::uninstalling;
    return status == ProductTileState::update || (state.updateAvailable && busy);
}

CatalogLists::CatalogLists (const kestro::licensing::ProductsModel& p) : products (p) {}

juce::Array<CatalogEntry>* CatalogLists::listOf (Section section)
{
    return section == Section::instruments ? &instrumentEntries : section == Section::sounds ? &soundEntries
                                                                                             : nullptr;
}

// Returns a pointer into the list's storage, good only until the next add, which may move the
// entries. It is null for a null product or one that belongs to no section.
const CatalogEntry* CatalogLists::add (const std::shared_ptr<Product>& product, size_t position, const StateOf& stateOf)
{
    if (product == nullptr)
        return nullptr;

    // Noted before the section is known, so products without an entry can be looked up too.
    productPositions.emplace (product->id, position);
    const auto section = sectionOf (*product);

    if (section == Section::none)
        return nullptr;

    auto* list = listOf (section);
    auto state = stateOf (*product);
    // The size before the append is the new entry's index, so this has to come before list->add.
    entryPositions.emplace (product->id, EntryPosition { section, list->size() });
    updatableEntries += isUpdatable (state) ? 1 : 0;
    list->add (CatalogEntry (std::move (state)));
    return &list->getReference (list->size() - 1);
}

bool CatalogLists::isShown (const CatalogEntry* entry) const
{
    return entry != nullptr && matchesFilters (entry->getProduct(), entry->getState(), filters);
}

void CatalogLists::rebuild (const StateOf& stateOf)
{
    Rebuild whole (products, *this);
    // With an infinite deadline the loop runs through all the products in one call, as take()
    // requires.
    whole.resolveUntil (stateOf, std::numeric_limits<double>::infinity());
    take (std::move (whole));
}

CatalogLists::Rebuild::Rebuild (const kestro::licensing::ProductsModel& model, const CatalogLists& previousLists)
    : products (model.products), lists (std::make_unique<CatalogLists> (model)), previous (previousLists)
{
    // Both sides of the comparison must be judged under the same filters, or a filter difference
    // would look like a product change.
    lists->filters = previous.filters;
}

// The deadline is tested after each product, so a call makes progress even when it has already
// passed. Returns true once no products remain, at once for an empty catalog.
bool CatalogLists::Rebuild::resolveUntil (const StateOf& stateOf, double deadlineMs)
{
    while (next < products.size())
    {
        const auto& product = products[next];
        const auto* entry = lists->add (product, next, stateOf);
        ++next;

        // Compared here, a slice at a time, so that taking the lists costs the view little when
        // a refresh changed a few products' states only.
        if (sameShown && product != nullptr)
        {
            const auto* before = previous.find (product->id);
            const auto shownNow = lists->isShown (entry), shownBefore = previous.isShown (before);

            // Ids that are new or occur more than once end the comparison, since find() yields
            // just one entry per id. From then on sameShown stays false and changedIds is
            // incomplete, so the ids mean something only while sameShown holds.
            if (shownNow != shownBefore || previous.productPositions.count (product->id) == 0 || previous.entryPositions.count (product->id) > 1
                || lists->entryPositions.count (product->id) > 1)
                sameShown = false;
            else if (shownNow && (previous.entryPositions.find (product->id)->second.section != lists->entryPositions.find (product->id)->second.section || before->getProduct().title != entry->getProduct().title))
                sameShown = false;
            else if (shownNow && ! (before->getState() == entry->getState()))
                changedIds.add (product->id);
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
            break;
    }

    return next >= products.size();
}

CatalogLists::Changes CatalogLists::take (Rebuild&& finished)
{
    jassert (finished.next >= finished.products.size());
    jassert (&finished.previous == this);
    auto& built = *finished.lists;
    Changes changes;
    // The loop can't see products that vanished; the sizes reveal them: with 1, 2, 3 before and 1,
    // 2 now, both pass the loop but 3 differs from 2. The filters may also have changed since the
    // rebuild began. This must be worked out before the swaps below.
    changes.sameShown = finished.sameShown && productPositions.size() == built.productPositions.size() && filters == built.filters;
    changes.changedIds = std::move (finished.changedIds);

    // The previous entries move into the finished rebuild and live until it is destroyed. This
    // object's own filters are kept.
    instrumentEntries.swapWith (built.instrumentEntries);
    soundEntries.swapWith (built.soundEntries);
    entryPositions.swap (built.entryPositions);
    productPositions.swap (built.productPositions);
    updatableEntries = built.updatableEntries;
    return changes;
}

bool CatalogLists::store (const Product& product, const ProductTileState& state)
{
    bool stored = false;
    const auto [first, last] = entryPositions.equal_range (product.id);

    for (auto it = first; it != last; ++it)
    {
        // The list the product's kind names now, as when the lists were searched for it.
        const auto section = it->second.section;

        if (section == Section::instruments ? ! product.isInstrument() : ! (product.isPresetPack() || product.isSoundExpansionPack()))
            continue;

        auto& entry = listOf (section)->getReference (it->second.index);
        // Adjusts the count by the difference, so it must run before setState: update to a state
        // that isn't updatable gives 0 - 1 = -1, update to queued with updateAvailable set gives 1
        // - 1 = 0.
        updatableEntries += (isUpdatable (state) ? 1 : 0) - (isUpdatable (entry.getState()) ? 1 : 0);
        entry.setState (state);
        stored = true;
    }

    return stored;
}

// The pointers refer to the entries inside the lists: store() leaves them valid, while take()
// hands the storage they point into to the finished rebuild.
CatalogLists::Shown CatalogLists::shown() const
{
    const auto matching = [this] (const juce::Array<CatalogEntry>& entries)
    {
        juce::Array<const CatalogEntry*> result;
        result.ensureStorageAllocated (entries.size());

        for (const auto& entry : entries)
            if (matchesFilters (entry.getProduct(), entry.getState(), filters))
                result.add (&entry);

        return result;
    };

    return { matching (instrumentEntries), matching (soundEntries) };
}

const CatalogEntry* CatalogLists::find (int productId) const
{
    if (const auto it = entryPositions.find (productId); it != entryPositions.end())
    {
        const auto& list = it->second.section == Section::instruments ? instrumentEntries : soundEntries;
        return &list.getReference (it->second.index);
    }

    return nullptr;
}

std::shared_ptr<CatalogLists::Product> CatalogLists::findProduct (int productId) const
{
    // The place noted at the last rebuild, checked: the products may have changed since.
    if (const auto known = productPositions.find (productId); known != productPositions.end())
        if (known->second < products.products.size())
            if (const auto& product = products.products[known->second]; product != nullptr && product->id == productId)
                return product;

    // Reached when the noted place is absent, out of range or now holds another product, for
    // example after an insertion ahead of it.
    return products.findById (productId);
}

juce::Array<int> CatalogLists::idsSharingPlugin (const Product& product) const
{
    // Without this, every product with an empty plug-in name would count as sharing one.
    if (product.pluginName.isEmpty())
        return { product.id };

    // An instrument, its expansion packs and its preset packs share the plug-in name.
    juce::Array<int> ids;

    for (const auto& p : products.products)
        if (p != nullptr && p->pluginName == product.pluginName)
            ids.add (p->id);

    return ids;
}
