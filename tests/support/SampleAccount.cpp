/*
 * Builds the data of one fixed account as juce::var trees for the fake account server. jsonObject
 * and makeDownload make the parts, makeProduct makes a product without downloads, and
 * makeSampleAccount fills in downloads and puts the products into a catalog, orders and a
 * subscription. Orders and the subscription use ids from the catalog but hold product objects of
 * their own, so a change to a catalog product does not reach them.
 */
#include "SampleAccount.h"

namespace kestro::test
{
juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var returned below takes shared ownership of this reference-counted object. Setting a
    // name twice keeps the later value.
    auto* o = new juce::DynamicObject();

    for (auto& p : properties)
        o->setProperty (p.first, p.second);

    return juce::var (o);
}

// file_type is what follows the last dot, so "Alpha+Setup.zip" gives "zip"; a name without a dot
// would give the whole name. The same file name also ends the object path in s3_data.
juce::var makeDownload (const juce::String& title, const juce::String& os, const juce::String& category, const juce::String& size, const juce::String& file)
{
    return jsonObject ({ { "download_title", title },
                         { "operation_system", os },
                         { "file_type", file.fromLastOccurrenceOf (".", false, false) },
                         { "file_size", size },
                         { "download_category", category },
                         { "s3_data", jsonObject ({ { "provider", "s3" }, { "bucket", "kestro-products" }, { "object", "products/" + file }, { "filename", file }, { "type", "application/octet-stream" } }) } });
}

namespace
{
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        return jsonObject (properties);
    }

    juce::var array (std::initializer_list<juce::var> items)
    {
        return juce::var (juce::Array<juce::var> (items));
    }

    juce::var strings (const juce::StringArray& texts)
    {
        juce::Array<juce::var> items;

        for (auto& t : texts)
            items.add (t);

        return items;
    }

    juce::var download (const juce::String& title, const juce::String& os, const juce::String& category, const juce::String& size, const juce::String& file)
    {
        return makeDownload (title, os, category, size, file);
    }
} // namespace

juce::var makeProduct (int id, const juce::String& title, const juce::StringArray& categories, const juce::StringArray& apiKeys)
{
    // The slug keeps lower-case letters, digits and spaces, then turns spaces into hyphens: "Alpha
    // Presets Vol. 1" becomes "alpha-presets-vol-1". plugin_name is the title without spaces and
    // punctuation, "Charlie Keys" to "CharlieKeys", and is empty unless the categories contain
    // "Instruments". download_data starts as an empty array for the caller to replace.
    return object ({ { "id", id },
                     { "title", title },
                     { "slug", title.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ").replaceCharacter (' ', '-') },
                     { "plugin_name", categories.contains ("Instruments") ? title.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") : juce::String() },
                     { "price", "99.00" },
                     { "price_usd", "99.00" },
                     { "price_eur", "89.00" },
                     { "stock_status", "instock" },
                     { "categories", strings (categories) },
                     { "tile_image", false },
                     { "version", "1.0.0" },
                     { "release_notes", "<p>First release.</p>" },
                     { "release_date", "2026-01-15" },
                     { "download_size_mb", "0" },
                     { "listed", true },
                     { "api_keys", strings (apiKeys) },
                     { "download_data", juce::Array<juce::var>() } });
}

FakeAccountServer::Account makeSampleAccount()
{
    auto alpha = makeProduct (101, "Alpha", { "Instruments" });
    // A var shares its object by reference, so setting the property here changes the product that
    // alpha refers to. Alpha has two Windows entries, primary and secondary, and one for mac, so
    // picking its Windows installer takes both the system and the category.
    alpha.getDynamicObject()->setProperty ("download_data", array ({ download ("Alpha Installer", "windows", "primary", "700 MB", "Alpha+Setup.zip"), download ("Alpha Manual", "windows", "secondary", "4 MB", "Alpha+Manual.pdf"), download ("Alpha Installer", "mac", "primary", "720 MB", "Alpha.pkg") }));

    auto strings2 = makeProduct (102, "Alpha Strings", { "Sound Expansion Packs", "Alpha" });
    strings2.getDynamicObject()->setProperty ("download_data", array ({ download ("Alpha Strings", "windows", "primary", "1.2 GB", "Alpha+Strings.zip") }));

    // Like the strings pack above, it has "Alpha", the title of product 101, as its second
    // category.
    auto presets = makeProduct (103, "Alpha Presets Vol. 1", { "Preset Packs", "Alpha" });
    presets.getDynamicObject()->setProperty ("download_data", array ({ download ("Alpha Presets", "windows", "primary", "12 MB", "Alpha+Presets.zip") }));

    // The title holds an HTML entity as it stands. Its slug becomes "bravo-amp-co" and its
    // plugin_name "BravoampCo", since the letters of the entity are kept.
    auto bravo = makeProduct (104, "Bravo &amp; Co", { "Instruments" });
    bravo.getDynamicObject()->setProperty ("download_data", array ({ download ("Bravo Installer", "windows", "primary", "850 MB", "Bravo+Setup.zip") }));

    auto charlie = makeProduct (105, "Charlie Keys", { "Instruments" });
    charlie.getDynamicObject()->setProperty ("download_data", array ({ download ("Charlie Installer", "windows", "primary", "2.5 GB", "Charlie+Setup.zip") }));

    // The one product set to unlisted; its download_data stays the empty array from makeProduct.
    auto delta = makeProduct (106, "Delta Legacy", { "Instruments" });
    delta.getDynamicObject()->setProperty ("listed", false);

    FakeAccountServer::Account account;
    // makeSampleAccountClient asks for a token by this name, so the two have to change together.
    account.username = "demo";
    account.password = "demo";
    account.user = object ({ { "billing", object ({ { "first_name", "Demo" }, { "last_name", "Customer" } }) }, { "user_email", "demo@kestro.example" } });
    account.products = array ({ alpha, strings2, presets, bravo, charlie, delta });

    auto order = [] (int orderId, const juce::String& status, const juce::var& product)
    {
        return object ({ { "order_id", orderId }, { "status", status }, { "total", "99.00" }, { "currency", "USD" }, { "date_created", "2026-02-01T10:00:00" }, { "product", product } });
    };

    // Keys appear only in these products and in the subscription's, not in the catalog above. The
    // cancelled order carries a key too, so a key alone does not show that an order is completed.
    account.orders = array ({ order (5001, "completed", makeProduct (101, "Alpha", { "Instruments" }, { "KEY-ALPHA-1" })),
                              order (5002, "completed", makeProduct (103, "Alpha Presets Vol. 1", { "Preset Packs", "Alpha" }, { "KEY-PRESETS-1" })),
                              order (5003, "cancelled", makeProduct (104, "Bravo &amp; Co", { "Instruments" }, { "KEY-BRAVO-1" })) });

    // Here the list sits in an object under "subscriptions", while orders is a plain array.
    // Product 105 is in no order, so this subscription is the one place that gives it a key.
    account.subscriptions = object ({ { "subscriptions",
                                        array ({ object ({ { "id", 9001 },
                                                           { "status", "active" },
                                                           { "start_date", "2026-01-01" },
                                                           { "end_date", "" },
                                                           { "next_payment", "2026-03-01" },
                                                           { "last_payment", "2026-02-01" },
                                                           { "trial_end", "" },
                                                           { "cancelled_date", "" },
                                                           { "total", "9.99" },
                                                           { "currency", "USD" },
                                                           { "payment_method", "card" },
                                                           { "payment_method_title", "Credit card" },
                                                           { "billing", object ({ { "first_name", "Demo" }, { "last_name", "Customer" }, { "email", "demo@kestro.example" }, { "phone", "" } }) },
                                                           { "is_rto", true },
                                                           { "rto", object ({ { "status", "active" } }) },
                                                           { "products", array ({ makeProduct (105, "Charlie Keys", { "Instruments" }, { "KEY-CHARLIE-1" }) }) } }) }) } });
    return account;
}
} // namespace kestro::test
