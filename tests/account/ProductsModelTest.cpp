/*
 * Loads small catalogs into ProductsModel and checks the lookups, the JSON written back and the
 * handling of install locations and odd ids. Loading replaces the whole list and then lets a pack
 * take over the plug-in name of the product that its categories name as parent. Several tests
 * share one catalog whose order and repeated plug-in names are chosen to exercise that rule.
 */
#include "account/ProductsModel.h"

#include <gtest/gtest.h>

using kestro::licensing::ProductsModel;

namespace
{
// Pack 2 stands before its parent, product 1, so the names cannot be settled while the list is
// still being read. Product 3 has three categories and so no parent, and product 4 names a title
// that does not exist; both keep their own plug-in name.
const char* catalogJson = R"([
    {"id": 2, "title": "Alpha Presets", "plugin_name": "own", "categories": ["Preset Packs", "Alpha"]},
    {"id": 3, "title": "Big Pack", "plugin_name": "own3", "categories": ["Preset Packs", "Alpha", "Beta"]},
    {"id": 4, "title": "Orphan Sounds", "plugin_name": "own4", "categories": ["Sound Expansion Packs", "Nobody"]},
    {"id": 1, "title": "Alpha", "plugin_name": "AlphaSynth", "categories": ["Instruments"],
     "download_data": [{"operation_system": "windows", "file_size": "1 MB"}], "api_keys": ["k"], "stock_status": "x"},
    {"id": 5, "title": "Bass &amp; Drums", "plugin_name": "AlphaSynth", "categories": ["Sound Expansion Packs", "Beta"]}
])";
} // namespace

TEST (ProductsModel, SetFromJsonReadsListAndAppliesPackRule)
{
    ProductsModel model;
    ASSERT_TRUE (model.setFromJson (juce::JSON::parse (catalogJson)));
    ASSERT_EQ (model.products.size(), 5u);

    struct Case
    {
        int id;
        const char* pluginName;
    } cases[] = { { 2, "AlphaSynth" }, { 3, "own3" }, { 4, "own4" }, { 1, "AlphaSynth" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto p = model.findById (c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->pluginName, c.pluginName);
    }

    EXPECT_EQ (model.findByTitle ("Bass & Drums")->id, 5);
    // Pack 2 has taken the same plug-in name and comes earlier in the list, so finding product 1
    // shows that packs are passed over.
    EXPECT_EQ (model.findInstrumentByPluginName ("AlphaSynth")->id, 1);
    // The pack rule has replaced "own", so nothing carries that name any longer.
    EXPECT_EQ (model.findInstrumentByPluginName ("own"), nullptr);
    EXPECT_EQ (model.findById (99), nullptr);
}

TEST (ProductsModel, NonArrayEmptiesTheListButSharedProductsLiveOn)
{
    ProductsModel model;
    model.setFromJson (juce::JSON::parse (catalogJson));
    // Shares ownership of the first product, which keeps it alive when the next load empties the
    // list.
    auto held = model.products.front();

    EXPECT_FALSE (model.setFromJson (juce::JSON::parse (R"({"status": 401, "ok": false})")));
    EXPECT_TRUE (model.products.empty());
    EXPECT_EQ (held->id, 2);
    // An empty array also returns false, just like an answer that is not a list.
    EXPECT_FALSE (model.setFromJson (juce::JSON::parse ("[]")));
}

TEST (ProductsModel, ToVarWritesDecodedCatalogWithoutDownloads)
{
    ProductsModel model;
    model.setFromJson (juce::JSON::parse (catalogJson));
    const auto written = model.toVar();

    const auto* list = written["products"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 5);

    const auto alphaPresets = (*list)[0];
    // The name written is the one taken from the parent, not the "own" that was read.
    EXPECT_EQ (alphaPresets["plugin_name"].toString(), "AlphaSynth");
    EXPECT_EQ ((*list)[4]["title"].toString(), "Bass & Drums");

    const auto alpha = (*list)[3];
    // The comparison covers order as well as content. Product 1 was read with downloads, API keys
    // and a stock status, and none of them may be written. Fields that its JSON lacked, such as
    // slug, are written all the same.
    const juce::StringArray expectedKeys { "id", "title", "slug", "plugin_name", "categories", "tile_image", "version", "release_notes", "release_date", "download_size_mb", "listed", "price", "price_usd", "price_eur", "installed_location" };
    juce::StringArray keys;

    for (const auto& prop : alpha.getDynamicObject()->getProperties())
        keys.add (prop.name.toString());

    EXPECT_EQ (keys, expectedKeys);
    EXPECT_TRUE (alpha["listed"].isBool());
    EXPECT_EQ (alpha["categories"][0].toString(), "Instruments");
}

TEST (ProductsModel, UpdateInstalledLocationsTakesEachProductsEntryAndClearsTheRest)
{
    ProductsModel model;
    model.setFromJson (juce::JSON::parse (catalogJson));

    // Every product starts with an old path, so one that the update skipped would give itself
    // away.
    for (auto& p : model.products)
        p->installedLocation = "/old";

    // Entries of products the catalog does not have are ignored; an empty entry clears.
    model.updateInstalledLocations ({ { 1, "/opt/Alpha/" }, { 3, "" }, { 99, "/opt/Gone" } });
    // The trailing slash is removed. Product 2 has no entry and product 3 an empty one, and both
    // end up cleared.
    EXPECT_EQ (model.findById (1)->installedLocation, "/opt/Alpha");
    EXPECT_TRUE (model.findById (2)->installedLocation.isEmpty());
    EXPECT_TRUE (model.findById (3)->installedLocation.isEmpty());
}

TEST (ProductsModel, AnIdOutsideTheIntRangeDropsThatProductAlone)
{
    // Read as an int it would wrap into another product's id (2^32 + 1 becomes 1).
    ProductsModel model;
    ASSERT_TRUE (model.setFromJson (juce::JSON::parse (R"([
        {"id": 4294967297, "title": "Wraps", "categories": ["Instruments"]},
        {"id": -4294967295, "title": "Wraps too", "categories": ["Instruments"]},
        {"id": 1e12, "title": "Double", "categories": ["Instruments"]},
        {"id": 7, "title": "Alpha", "categories": ["Instruments"]},
        {"id": 2147483647, "title": "Largest", "categories": ["Instruments"]}
    ])")));

    // The second id would wrap to 1 as well, since -4294967295 + 2^32 = 1, and 1e12 is too large
    // in any case. 2147483647 is the largest int and stays. Dropping three products does not make
    // the load fail.
    ASSERT_EQ (model.products.size(), 2u);
    EXPECT_EQ (model.products[0]->id, 7);
    EXPECT_EQ (model.products[1]->id, 2147483647);
    EXPECT_EQ (model.findById (1), nullptr);
}

// Packs are settled in list order. Pack 1 looks for "Alpha" and takes "First" from product 2,
// never reaching product 3. Pack 4 then looks for "Pack" and finds product 1, which already holds
// "First".
TEST (ProductsModel, APackTakesThePluginOfTheFirstProductWithItsTitle)
{
    ProductsModel model;
    ASSERT_TRUE (model.setFromJson (juce::JSON::parse (R"([
        {"id": 1, "title": "Pack", "categories": ["Preset Packs", "Alpha"]},
        {"id": 2, "title": "Alpha", "plugin_name": "First", "categories": ["Instruments"]},
        {"id": 3, "title": "Alpha", "plugin_name": "Second", "categories": ["Instruments"]},
        {"id": 4, "title": "Pack of a pack", "categories": ["Preset Packs", "Pack"]}
    ])")));

    EXPECT_EQ (model.findById (1)->pluginName, "First");
    EXPECT_EQ (model.findById (4)->pluginName, "First") << "the pack it names was given its plug-in first";
}
