#include "app/catalog/CatalogLists.h"

#include "account/ProductsModel.h"

CatalogLists::Section CatalogLists::sectionOf (const Product& product)
{
    if (product.downloads.isEmpty() || ! (product.listed || product.owned))
        return Section::none;

    if (product.isInstrument())
        return Section::instruments;

    return product.isSoundExpansionPack() || product.isPresetPack() ? Section::sounds : Section::none;
}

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

void CatalogLists::rebuild (const StateOf& stateOf)
{
    instrumentEntries.clearQuick();
    soundEntries.clearQuick();
    productPositions.clear();
    entryPositions.clear();
    updatableEntries = 0;

    for (size_t i = 0; i < products.products.size(); ++i)
    {
        const auto& product = products.products[i];

        if (product == nullptr)
            continue;

        productPositions.emplace (product->id, i);
        const auto section = sectionOf (*product);

        if (section == Section::none)
            continue;

        auto* list = listOf (section);
        auto state = stateOf (*product);
        entryPositions.emplace (product->id, EntryPosition { section, list->size() });
        updatableEntries += isUpdatable (state) ? 1 : 0;
        list->add ({ std::move (state) });
    }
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
        updatableEntries += (isUpdatable (state) ? 1 : 0) - (isUpdatable (entry.state) ? 1 : 0);
        entry.state = state;
        stored = true;
    }

    return stored;
}

CatalogLists::Shown CatalogLists::shown() const
{
    const auto matching = [this] (const juce::Array<CatalogEntry>& entries)
    {
        juce::Array<const CatalogEntry*> result;
        result.ensureStorageAllocated (entries.size());

        for (const auto& entry : entries)
            if (matchesFilters (entry.getProduct(), entry.state, filters))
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

    return products.findById (productId);
}

juce::Array<int> CatalogLists::idsSharingPlugin (const Product& product) const
{
    if (product.pluginName.isEmpty())
        return { product.id };

    // An instrument, its expansion packs and its preset packs share the plug-in name.
    juce::Array<int> ids;

    for (const auto& p : products.products)
        if (p != nullptr && p->pluginName == product.pluginName)
            ids.add (p->id);

    return ids;
}
