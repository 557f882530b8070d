// The catalog's lists without a view: which products get an entry and where, what the filters
// show, and what a stored state changes.

#include "app/catalog/CatalogLists.h"
#include "account/ProductsModel.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace
{
using Product = kestro::licensing::ProductModel;
using S = ProductTileState;

// Each test fills the model with add(), sets statuses where it needs them, and calls rebuild()
// before it asks the lists anything. Later changes to the model or the map reach the entries only
// through another rebuild() or a store().
class CatalogListsTest : public ::testing::Test
{
protected:
    // Adds a product that qualifies for an entry: listed, with one download. The reference lets a
    // test take one of these away before rebuild(); it stays valid while more products are added,
    // because the model holds shared pointers and the product itself does not move.
    Product& add (int id, const juce::String& title, const juce::String& category, const juce::String& pluginName = {})
    {
        auto p = std::make_shared<Product>();
        p->id = id;
        p->title = title;
        p->categories.add (category);
        p->pluginName = pluginName;
        p->listed = true;
        p->downloads.add ({});
        products.products.push_back (p);
        return *p;
    }

    void rebuild()
    {
        lists.rebuild ([this] (const Product& p)
                       { return stateOf (p); });
    }

    // The status is the argument if given, else the one in the map, else available. The product is
    // copied into the state, so the state keeps the product as it was at this call.
    ProductTileState stateOf (const Product& p, std::optional<S::Status> status = {}) const
    {
        ProductTileState state;
        state.product = p;
        const auto known = statuses.find (p.id);
        state.status = status.value_or (known != statuses.end() ? known->second : S::available);
        return state;
    }

    // One string compares both membership and order: entries 2, 3 and 7 give "2 3 7", an empty
    // list gives "".
    static juce::String idsOf (const juce::Array<CatalogEntry>& entries)
    {
        juce::StringArray ids;
        for (const auto& e : entries)
            ids.add (juce::String (e.getProduct().id));
        return ids.joinIntoString (" ");
    }

    static juce::String idsOf (const juce::Array<const CatalogEntry*>& entries)
    {
        juce::StringArray ids;
        for (const auto* e : entries)
            ids.add (juce::String (e->getProduct().id));
        return ids.joinIntoString (" ");
    }

    // Declared before the lists, which are built on it: members are constructed in this order and
    // destroyed in reverse, so the model outlives them.
    kestro::licensing::ProductsModel products;
    std::map<int, S::Status> statuses;
    CatalogLists lists { products };
};
} // namespace

TEST_F (CatalogListsTest, EveryListedOrOwnedProductWithADownloadHasOneEntryInTheListOfItsKind)
{
    add (1, "Alpha", Product::categoryInstruments);
    add (2, "Strings", Product::categorySoundExpansionPacks);
    add (3, "Presets", Product::categoryPresetPacks);
    // Listed and downloadable, but of no category the catalog has a list for, so it gets no entry.
    add (4, "Other", "Merchandise");
    add (5, "Nothing here", Product::categoryInstruments).downloads.clear();
    add (6, "Unlisted", Product::categoryInstruments).listed = false;
    // Owning a product makes up for its not being listed; product 6 is neither and stays out.
    auto& owned = add (7, "Owned", Product::categorySoundExpansionPacks);
    owned.listed = false;
    owned.owned = true;
    // The model may hold null pointers, and rebuild() has to pass over them.
    products.products.push_back (nullptr);

    rebuild();

    EXPECT_EQ (idsOf (lists.getInstrumentEntries()), "1");
    EXPECT_EQ (idsOf (lists.getSoundEntries()), "2 3 7");

    // find() has to agree with sectionOf() for each product, those left out included.
    for (const auto& p : products.products)
        if (p != nullptr)
            EXPECT_EQ (lists.find (p->id) != nullptr, CatalogLists::sectionOf (*p) != CatalogLists::Section::none) << p->title;
}

TEST_F (CatalogListsTest, TheFiltersShowTheirEntriesInListOrder)
{
    add (1, "Alpha", Product::categoryInstruments);
    add (2, "Bravo", Product::categoryInstruments);
    add (3, "Strings", Product::categorySoundExpansionPacks);
    // Bravo is not in the map and so counts as available, which makes it the only entry under that
    // filter.
    statuses = { { 1, S::installed }, { 3, S::installed } };
    rebuild();

    struct Case
    {
        ProductFiltersModel::StatusFilter status;
        ProductFiltersModel::TypeFilter type;
        const char* instruments;
        const char* sounds;
    } const cases[] = {
        { ProductFiltersModel::StatusFilter::all, ProductFiltersModel::TypeFilter::all, "1 2", "3" },
        { ProductFiltersModel::StatusFilter::installed, ProductFiltersModel::TypeFilter::all, "1", "3" },
        { ProductFiltersModel::StatusFilter::available, ProductFiltersModel::TypeFilter::all, "2", "" },
        { ProductFiltersModel::StatusFilter::all, ProductFiltersModel::TypeFilter::sounds, "", "3" },
    };

    for (const auto& c : cases)
    {
        // The tens are the status filter and the units the type filter, to tell which case failed.
        SCOPED_TRACE ((int) c.status * 10 + (int) c.type);
        ProductFiltersModel filters;
        filters.status = c.status;
        filters.type = c.type;
        // Filters apply to the entries already built: one rebuild() serves all the cases.
        lists.setFilters (filters);
        const auto shown = lists.shown();
        EXPECT_EQ (idsOf (shown.instruments), c.instruments);
        EXPECT_EQ (idsOf (shown.sounds), c.sounds);
    }
}

TEST_F (CatalogListsTest, AStoredStateKeepsTheUpdateCountAndNeverLandsInTheWrongList)
{
    const auto& alpha = add (1, "Alpha", Product::categoryInstruments);
    add (2, "Bravo", Product::categoryInstruments);
    statuses = { { 1, S::update } };
    rebuild();
    ASSERT_TRUE (lists.hasUpdates());

    // An update that runs still counts; one that ended does not.
    EXPECT_TRUE (lists.store (alpha, stateOf (alpha, S::downloading)));
    EXPECT_FALSE (lists.hasUpdates());
    // The status is the same downloading as before; updateAvailable alone makes this one count as
    // an update.
    auto running = stateOf (alpha, S::downloading);
    running.updateAvailable = true;
    lists.store (alpha, running);
    EXPECT_TRUE (lists.hasUpdates());
    lists.store (alpha, stateOf (alpha, S::installed));
    EXPECT_FALSE (lists.hasUpdates());
    EXPECT_EQ (lists.find (1)->getState().status, S::installed);

    // A product whose kind changed since the rebuild, and one the lists never had, store nothing.
    auto becamePack = alpha;
    // Changed on a copy, so the model and the entry built from it still say instrument. The store
    // is refused because the product passed in now belongs to the other list; had it gone through,
    // its update status would show in hasUpdates().
    becamePack.categories = juce::StringArray (Product::categorySoundExpansionPacks);
    EXPECT_FALSE (lists.store (becamePack, stateOf (becamePack, S::update)));
    EXPECT_EQ (lists.find (1)->getState().status, S::installed);
    EXPECT_FALSE (lists.hasUpdates());

    Product stranger;
    stranger.id = 99;
    EXPECT_FALSE (lists.store (stranger, stateOf (stranger, S::update)));
    EXPECT_EQ (lists.find (99), nullptr);
}

TEST_F (CatalogListsTest, ProductsAreFoundInTheModelAsItIsNowWithTheirPluginFamily)
{
    add (1, "Alpha", Product::categoryInstruments, "Alpha");
    add (2, "Alpha Strings", Product::categorySoundExpansionPacks, "Alpha");
    add (3, "Bravo", Product::categoryInstruments, "Bravo");
    add (4, "No plug-in", Product::categoryPresetPacks);
    rebuild();

    // The family is matched by plug-in name across both lists: an instrument and its expansion
    // pack. A product without a plug-in name gets just its own id.
    EXPECT_EQ (lists.idsSharingPlugin (*products.findById (2)), juce::Array<int> ({ 1, 2 }));
    EXPECT_EQ (lists.idsSharingPlugin (*products.findById (4)), juce::Array<int> ({ 4 }));

    // The model changed after the rebuild: the place noted then no longer holds the product.
    std::swap (products.products[0], products.products[2]);
    // The model went from 1 2 3 4 to 3 2 1: products 1 and 3 have traded places, and 4 is gone
    // although the lists still have its entry. A lookup that relied on the noted place would
    // return Bravo for id 1.
    products.products.pop_back();
    ASSERT_NE (lists.findProduct (1), nullptr);
    EXPECT_EQ (lists.findProduct (1)->title, "Alpha");
    EXPECT_EQ (lists.findProduct (3)->title, "Bravo");
    EXPECT_EQ (lists.findProduct (4), nullptr);
}
