#pragma once

#include "app/catalog/CatalogEntry.h"
#include "app/catalog/ProductFiltersModel.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kestro::licensing
{
class ProductsModel;
}

/**
    The catalog's two lists (instruments; sound expansion and preset packs), each product with its
    last tile state, and what of them the filters show. Every listed or owned product with a
    download here has one entry; other kinds are left out. Also counts the products that can be
    updated. Knows no view; message thread only.
*/
class CatalogLists
{
public:
    using Product = kestro::licensing::ProductModel;
    using StateOf = std::function<ProductTileState (const Product&)>;

    enum class Section
    {
        none,
        instruments,
        sounds
    };

    /** The list that shows the product, none when the catalog leaves it out. */
    static Section sectionOf (const Product& product);

    /** Whether the tile state counts as an update on offer (also while its update runs). */
    static bool isUpdatable (const ProductTileState& state);

    explicit CatalogLists (const kestro::licensing::ProductsModel& products);

    /** Both lists anew from the products, each with the state stateOf gives it. */
    void rebuild (const StateOf& stateOf);

    /** Both lists anew, resolved a slice at a time: the lists keep their entries until the
        finished rebuild is taken. Works on the products the model held when it began. */
    class Rebuild
    {
    public:
        /** Compares each product with its entry in previous (the lists it will replace) as it goes. */
        Rebuild (const kestro::licensing::ProductsModel& products, const CatalogLists& previous);

        /** Resolves products until the time (ms counter) is reached, at least one a call; true
            once every product is. */
        bool resolveUntil (const StateOf& stateOf, double deadlineMs);

    private:
        friend class CatalogLists;

        std::vector<std::shared_ptr<Product>> products;
        size_t next = 0;
        std::unique_ptr<CatalogLists> lists;
        const CatalogLists& previous;
        bool sameShown = true;
        juce::Array<int> changedIds;
    };

    /** What a rebuild changed of what the filters show: whether the same products are shown
        under the same titles in the same lists, and if so which of them have a new state. */
    struct Changes
    {
        bool sameShown = false;
        juce::Array<int> changedIds;
    };

    /** The finished rebuild's lists become these; the filters stay. The rebuild keeps the
        previous entries until it is destroyed. */
    Changes take (Rebuild&& finished);

    /** The product's new state, in its entries; false when it has none. */
    bool store (const Product& product, const ProductTileState& state);

    void setFilters (const ProductFiltersModel& newFilters) { filters = newFilters; }
    const ProductFiltersModel& getFilters() const noexcept { return filters; }

    /** The entries the filters let through, in list order: the lists' own, valid until they
        change. */
    struct Shown
    {
        juce::Array<const CatalogEntry*> instruments, sounds;
    };
    Shown shown() const;

    /** The product's entry; null when it has none. */
    const CatalogEntry* find (int productId) const;
    /** Whether the filters show the entry (false for none). */
    bool isShown (const CatalogEntry* entry) const;

    bool hasUpdates() const noexcept { return updatableEntries > 0; }

    /** The products model's current product of the id; null when there is none. */
    std::shared_ptr<Product> findProduct (int productId) const;

    /** The product and every product sharing its plug-in: an instrument with its packs. */
    juce::Array<int> idsSharingPlugin (const Product& product) const;

    const juce::Array<CatalogEntry>& getInstrumentEntries() const noexcept { return instrumentEntries; }
    const juce::Array<CatalogEntry>& getSoundEntries() const noexcept { return soundEntries; }

private:
    juce::Array<CatalogEntry>* listOf (Section section);
    const CatalogEntry* add (const std::shared_ptr<Product>& product, size_t position, const StateOf& stateOf);

    const kestro::licensing::ProductsModel& products;
    ProductFiltersModel filters;
    juce::Array<CatalogEntry> instrumentEntries;
    juce::Array<CatalogEntry> soundEntries;

    // Where each product is, noted at each rebuild, so a progress tick searches nothing.
    struct EntryPosition
    {
        Section section;
        int index;
    };
    std::unordered_multimap<int, EntryPosition> entryPositions;
    std::unordered_map<int, size_t> productPositions;
    int updatableEntries = 0;

    JUCE_DECLARE_NON_COPYABLE (CatalogLists)
};
