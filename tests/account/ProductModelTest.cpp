/*
 * Feeds JSON text to ProductModel::fromVar and checks the fields that come out, including decoded
 * titles, the summed download size and the category tests. parseProduct starts from a fresh
 * product each time, and downloadsJson wraps download entries in the smallest product that can
 * carry them. Tests about earlier state, such as a stale install location or merged keys, keep one
 * product and call it directly.
 */
#include "account/ProductModel.h"

#include <gtest/gtest.h>

using kestro::licensing::ProductModel;

namespace
{
// juce::JSON::parse returns a void var for malformed text and reports nothing, so a mistake in a
// test's JSON shows up only as wrong fields.
ProductModel parseProduct (const juce::String& json)
{
    ProductModel p;
    p.fromVar (juce::JSON::parse (json));
    return p;
}

// The entries are pasted in as they are, so the text may hold several objects separated by commas,
// or values that are not objects at all.
juce::String downloadsJson (const juce::String& entries)
{
    return R"({"id": 7, "download_data": [)" + entries + "]}";
}
} // namespace

TEST (ProductModel, TitleIsDecodedAsXmlTextOrKeptAsDelivered)
{
    // Nesting this deep would overflow the stack of a parser that recurses per element.
    const auto deep = juce::String::repeatedString ("<i>", 200000);

    // Entities are decoded and tags dropped while their text stays. A title that is not
    // well-formed XML, through a bare ampersand or the unclosed tags of the deep case, comes back
    // as delivered. The backslash escapes in the raw strings are resolved by the JSON parser, so
    // the title gets real tabs and carriage returns.
    struct Case
    {
        juce::String json;
        juce::String title;
    } cases[] = {
        { R"({"title": "Drums &amp; Bass"})", "Drums & Bass" },
        { R"({"title": "Drums & Bass"})", "Drums & Bass" },
        { R"({"title": "<b>Alpha</b> Keys"})", "Alpha Keys" },
        { R"({"title": "Caf&#233;"})", juce::String::fromUTF8 ("Caf\xc3\xa9") },
        { R"({})", "" },
        // what a plain title keeps or loses when read as XML text
        { R"({"title": "  Alpha Keys  "})", "  Alpha Keys  " },
        { R"({"title": " \t "})", "" },
        { R"({"title": "Alpha\r\nKeys\rTwo"})", "Alpha\nKeys\nTwo" },
        { R"({"title": "Alpha > Beta"})", "Alpha > Beta" },
        { R"({"title": ")" + deep + R"(x"})", deep + "x" },
    };

    for (const auto& c : cases)
    {
        // The cut keeps the deep case, with 600,000 characters of tags, from flooding a failure
        // message.
        SCOPED_TRACE (c.json.substring (0, 40));
        EXPECT_EQ (parseProduct (c.json).title, c.title);
    }
}

// The text switches to GB only above 1000 MB: 1000 stays "1000MB" while 1001 becomes "1.0GB". The
// unit is case-sensitive, so "1.5 gb" is read as 1.5 MB and shown as "1MB" with the fraction
// dropped. A mac entry is not stored, whereas a secondary windows entry is stored but adds nothing
// to the size.
TEST (ProductModel, SizeTextCountsWindowsPrimaryFiles)
{
    struct Case
    {
        const char* entries;
        const char* sizeText;
        int storedEntries;
    } cases[] = {
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "700 MB"},
             {"operation_system": "windows", "download_category": "primary", "file_size": "0.5 GB"})",
          "1.2GB",
          2 },
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "1000 MB"})", "1000MB", 1 },
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "1001 MB"})", "1.0GB", 1 },
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "1.5 gb"})", "1MB", 1 },
        { R"({"operation_system": "mac", "download_category": "primary", "file_size": "4 GB"},
             {"operation_system": "windows", "download_category": "secondary", "file_size": "4 GB"})",
          "0MB",
          1 },
        { R"("not an object", 5)", "0MB", 0 },
        // Sizes past the range of int: summed in 64 bits, and held at an exabyte per file.
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "3000000 GB"})", "3000000.0GB", 1 },
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "2000000 GB"},
             {"operation_system": "windows", "download_category": "primary", "file_size": "2000000 GB"})",
          "4000000.0GB",
          2 },
        { R"({"operation_system": "windows", "download_category": "primary", "file_size": "1e300 GB"})", "1000000000.0GB", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entries);
        const auto p = parseProduct (downloadsJson (c.entries));
        EXPECT_EQ (p.downloadSizeText, c.sizeText);
        EXPECT_EQ (p.downloads.size(), c.storedEntries);
    }
}

TEST (ProductModel, DownloadEntryReadsS3DataAndRestoresSpaces)
{
    const auto p = parseProduct (downloadsJson (R"({"operation_system": "windows", "download_title": "Main",
        "file_type": "zip", "file_size": "850 MB", "download_category": "primary",
        "s3_data": {"provider": "s3", "bucket": "b", "object": "My+Pack+Two.zip", "filename": "My+Pack.zip", "type": "zip"}},
        {"operation_system": "windows", "file_size": "1 MB"})"));

    // Has to stop the test on failure, because getReference below needs both entries to exist.
    ASSERT_EQ (p.downloads.size(), 2);
    const auto& d = p.downloads.getReference (0);
    EXPECT_EQ (d.downloadTitle, "Main");
    EXPECT_EQ (d.operatingSystem, "windows");
    EXPECT_EQ (d.s3Provider, "s3");
    EXPECT_EQ (d.s3Bucket, "b");
    // Each plus sign in the object and file names becomes a space.
    EXPECT_EQ (d.s3Object, "My Pack Two.zip");
    EXPECT_EQ (d.s3Filename, "My Pack.zip");
    EXPECT_EQ (d.s3Type, "zip");
    // An entry without s3_data is still stored, with its S3 fields left empty.
    EXPECT_TRUE (p.downloads.getReference (1).s3Object.isEmpty());
}

TEST (ProductModel, FieldsFromJson)
{
    const auto p = parseProduct (R"({"id": 12, "slug": "alpha", "plugin_name": "Alpha", "price": "99",
        "price_usd": "99", "price_eur": "89", "stock_status": "instock", "categories": ["Instruments"],
        "tile_image": false, "version": "1.2.0", "release_notes": "<p>x</p>", "release_date": "2026-01-01",
        "download_size_mb": "850", "listed": true, "api_keys": ["k1", "k2", "k1"],
        "installed_location": "/opt/Kestro/Alpha/../Alpha"})");

    EXPECT_EQ (p.id, 12);
    EXPECT_EQ (p.slug, "alpha");
    EXPECT_EQ (p.pluginName, "Alpha");
    EXPECT_EQ (p.priceEur, "89");
    EXPECT_EQ (p.stockStatus, "instock");
    // A tile_image of false means no image and must not turn into the text "false".
    EXPECT_TRUE (p.tileImage.isEmpty());
    EXPECT_EQ (p.version, "1.2.0");
    EXPECT_EQ (p.downloadSizeMb, "850");
    EXPECT_TRUE (p.listed);
    // The repeated "k1" is dropped and the order of first appearance is kept.
    EXPECT_EQ (p.apiKeys, juce::StringArray ("k1", "k2"));
    // The path is normalised, so "Alpha/../Alpha" collapses to a single "Alpha".
    EXPECT_EQ (p.installedLocation, "/opt/Kestro/Alpha");
    // The JSON says nothing about ownership, and neither API keys nor an install location imply
    // it.
    EXPECT_FALSE (p.owned);
    EXPECT_TRUE (p.isInstrument());

    EXPECT_EQ (parseProduct (R"({"tile_image": "https://x/y.avif"})").tileImage, "https://x/y.avif");
    // Categories must be an array; a lone string is ignored and not taken as a one-item list.
    EXPECT_TRUE (parseProduct (R"({"categories": "Instruments"})").categories.isEmpty());
}

// fromVar overwrites a reused product, so a missing key has to reset the field and not leave the
// old path standing.
TEST (ProductModel, MissingInstalledLocationClearsAnEarlierOne)
{
    ProductModel p;
    p.installedLocation = "/opt/old";
    p.fromVar (juce::JSON::parse (R"({"id": 1})"));
    EXPECT_TRUE (p.installedLocation.isEmpty());
}

TEST (ProductModel, MergeApiKeysKeepsFirstOccurrence)
{
    ProductModel p;
    // The second call adds to the first: "a" and "b" are kept here, then "c" is appended and the
    // known "b" skipped.
    p.mergeApiKeys ({ "a", "b", "a" });
    p.mergeApiKeys ({ "c", "b" });
    EXPECT_EQ (p.apiKeys, juce::StringArray ("a", "b", "c"));
}

// The three tests are independent, so a product can be both kinds of pack. In these cases a parent
// is found when there are exactly two categories and one marks a pack; the other is then the
// parent, wherever it stands. With a third category, or with no pack category, it is empty. Case
// matters, so "instruments" is not an instrument.
TEST (ProductModel, CategoryTestsAndParentInstrument)
{
    struct Case
    {
        juce::StringArray categories;
        bool instrument, expansion, preset;
        const char* parent;
    } cases[] = {
        { { "Sound Expansion Packs", "Alpha" }, false, true, false, "Alpha" },
        { { "Preset Packs", "Alpha" }, false, false, true, "Alpha" },
        { { "Alpha", "Preset Packs" }, false, false, true, "Alpha" },
        { { "Preset Packs", "Sound Expansion Packs" }, false, true, true, "Sound Expansion Packs" },
        { { "Sound Expansion Packs", "Alpha", "Beta" }, false, true, false, "" },
        { { "Instruments", "Alpha" }, true, false, false, "" },
        { { "instruments" }, false, false, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.categories.joinIntoString ("|"));
        ProductModel p;
        p.categories = c.categories;
        EXPECT_EQ (p.isInstrument(), c.instrument);
        EXPECT_EQ (p.isSoundExpansionPack(), c.expansion);
        EXPECT_EQ (p.isPresetPack(), c.preset);
        EXPECT_EQ (p.getParentInstrumentTitle(), c.parent);
    }
}
