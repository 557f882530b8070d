#include "DemoCatalog.h"

#include "FakeInstallerTrailer.h"
#include "PresetFixtures.h"
#include "SampleAccount.h"
#include "ZipBuilder.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace kestro::test
{
namespace
{
    juce::var download (const juce::String& title, const juce::String& os, const juce::String& file)
    {
        return makeDownload (title, os, "primary", "1 MB", file);
    }

    void set (juce::var& product, const char* name, const juce::var& value)
    {
        product.getDynamicObject()->setProperty (name, value);
    }

    /** What one product file holds: a fake installer (in a zip under folder/Setup.exe, or bare),
            or a preset pack's presets. */
    struct ProductFile
    {
        juce::String name; // as the server names it
        juce::String folder; // inside the zip
        juce::var installer; // fake-installer behaviour, or void
        juce::StringArray presets; // preset names of a pack
        juce::String collection, instrument;
    };

    std::vector<ProductFile> productFiles()
    {
        auto instrument = [] (const juce::String& plugin, const juce::String& version)
        { return jsonObject ({ { "role", "instrument" }, { "pluginName", plugin }, { "version", version }, { "vendor", "Kestro" } }); };

        auto withUpdate = [] (juce::var behaviour, const juce::String& updateVersion)
        {
            behaviour.getDynamicObject()->setProperty ("updateVersion", updateVersion);
            return behaviour;
        };

        auto expansion = [] (const juce::String& content, const juce::String& receipt)
        { return jsonObject ({ { "role", "expansion" }, { "pluginName", "Alpha" }, { "contentFile", content }, { "receipt", receipt } }); };

        return {
            { "Alpha+Setup.zip", "Alpha", instrument ("Alpha", "1.0.0"), {}, {}, {} },
            { "Alpha+Strings.zip", "Alpha Strings", expansion ("Alpha Strings.zlq2", "one"), {}, {}, {} },
            // The collection is the product's download title, as the uninstall looks it up.
            { "Alpha+Presets.zip", "Alpha Presets", {}, { "Glass Pad", "Warm Lead", "Low Pulse" }, "Alpha Presets", "Alpha" },
            { "Bravo+Setup.zip", "Bravo", instrument ("BravoCo", "1.0.0"), {}, {}, {} },
            { "Charlie+Setup.zip", "Charlie Keys", instrument ("CharlieKeys", "1.0.0"), {}, {}, {} },
            // Puts the release before the catalog's in place, and the catalog's over it: a first
            // install that says it left an older version, then an update that takes.
            { "Echo+Setup.zip", "Echo Synth", withUpdate (instrument ("EchoSynth", "2.0.0"), "2.1.0"), {}, {}, {} },
            { "Bravo+Presets.zip", "Bravo Presets", {}, { "Night Drive", "Sparkle" }, "Bravo Presets", "BravoCo" },
            { "Alpha+Brass.zip", "Alpha Brass", expansion ("Alpha Brass.zlq2", "one"), {}, {}, {} },
            // The content lands under another name than the catalog's, so it counts as missing.
            { "Alpha+Choir.zip", "Alpha Choir", expansion ("Alpha Choir (draft).zlq2", "one"), {}, {}, {} },
            // A dotted download title: its content file is the whole title with ".zlq2" after it.
            { "Alpha+Winds.zip", "Alpha Winds", expansion ("Alpha Winds 1.5.zlq2", "one"), {}, {}, {} },
            { "Golf+SETUP.EXE", {}, jsonObject ({ { "role", "plain" } }), {}, {}, {} },
        };
    }

    juce::Result buildFile (const ProductFile& file, const juce::MemoryBlock& program, const juce::File& scratch, const juce::File& out)
    {
        if (file.installer.isObject() && file.folder.isEmpty())
        {
            const auto bytes = FakeInstallerTrailer::withBehaviour (program, file.installer);
            return out.replaceWithData (bytes.getData(), bytes.getSize()) && out.setExecutePermission (true) ? juce::Result::ok()
                                                                                                             : juce::Result::fail ("Could not write " + out.getFullPathName());
        }

        ZipBuilder zip;

        if (file.installer.isObject())
            zip.addFile ((file.folder + "/Setup.exe").toStdString(), FakeInstallerTrailer::withBehaviour (program, file.installer), true, 0100755);

        for (const auto& name : file.presets)
        {
            PresetFields fields;
            fields.name = name;
            fields.collection = file.collection;
            fields.instrument = file.instrument;
            const auto preset = scratch.getChildFile (name + ".xml");
            writeXmlPreset (makePreset (fields), preset);

            juce::MemoryBlock bytes;
            preset.loadFileAsData (bytes);
            zip.addFile ((file.folder + "/" + preset.getFileName()).toStdString(), bytes);
        }

        return zip.writeTo (out);
    }

    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    const char* const releaseNotes = "<h3>What's new</h3><ul><li>Twelve new layered patches</li><li>Lower CPU use in the reverb</li>"
                                     "<li>Fixed: sustain pedal stuck after preset change</li></ul><p>Read the <a href=\"https://kestro.example/manual\">manual</a>.</p>";
} // namespace

juce::File DemoCatalog::sharedFilesFolder()
{
    // Named after what goes into the files, so a changed catalog or a rebuilt fake installer
    // never meets files built from the old ones.
    const auto maker = juce::File (KESTRO_BIN_DIR).getChildFile ("fake-installer");
    juce::String recipe;
    recipe << maker.getSize() << " " << maker.getLastModificationTime().toMilliseconds();

    for (const auto& file : productFiles())
        recipe << "\n"
               << file.name << "|" << file.folder << "|" << juce::JSON::toString (file.installer, true) << "|"
               << file.presets.joinIntoString (",") << "|" << file.collection << "|" << file.instrument;

    return imagesFolder().getSiblingFile ("files-" + juce::String::toHexString (recipe.hashCode64()));
}

juce::File DemoCatalog::imagesFolder()
{
    return juce::File (KESTRO_DEMO_IMAGES_DIR);
}

FakeAccountServer::Account DemoCatalog::makeAccount (const juce::String& baseUrl, const juce::String& otherOriginUrl, int extraProducts)
{
    auto account = makeSampleAccount();
    auto& products = *account.products.getArray();
    auto& orders = *account.orders.getArray();
    const auto image = [&] (const juce::String& name)
    { return baseUrl + "/img/" + name; };

    auto order = [] (int orderId, const juce::var& product)
    {
        return jsonObject ({ { "order_id", orderId }, { "status", "completed" }, { "total", "49.00" }, { "currency", "USD" }, { "date_created", "2026-02-10T10:00:00" }, { "product", product } });
    };

    // The sample products get their pictures; packs name their instrument.
    const std::pair<int, juce::String> pictures[] = { { alpha, image ("alpha.avif") },
                                                      { alphaStrings, image ("strings.webp") },
                                                      { alphaPresets, image ("presets.webp") },
                                                      { bravo, image ("bravo.png") },
                                                      { charlie, (otherOriginUrl.isNotEmpty() ? otherOriginUrl : baseUrl) + "/img/charlie.jpg" } };

    for (auto& product : products)
    {
        for (const auto& [id, url] : pictures)
            if ((int) product["id"] == id)
                set (product, "tile_image", url);

        if ((int) product["id"] == alphaStrings || (int) product["id"] == alphaPresets)
            set (product, "plugin_name", "Alpha");

        if ((int) product["id"] == alpha)
            set (product, "release_notes", releaseNotes);

        // The name its installer gives the plug-in, which its preset pack names too.
        if ((int) product["id"] == bravo)
            set (product, "plugin_name", "BravoCo");
    }

    auto echoSynth = makeProduct (echo, "Echo Synth", { "Instruments" });
    set (echoSynth, "version", "2.1.0");
    set (echoSynth, "tile_image", image ("echo.avif"));
    set (echoSynth, "release_notes", "<h3>2.1.0</h3><p>New <b>tape echo</b> mode.</p>");
    set (echoSynth, "download_data", juce::Array<juce::var> { download ("Echo Synth Installer", "windows", "Echo+Setup.zip") });

    auto packFor = [] (int id, const juce::String& title, const juce::String& category, const juce::String& instrumentTitle, const juce::String& plugin, const juce::String& file)
    {
        auto pack = makeProduct (id, title, { category, instrumentTitle });
        set (pack, "plugin_name", plugin);
        set (pack, "download_data", juce::Array<juce::var> { download (title, "windows", file) });
        return pack;
    };

    auto bravoPack = packFor (bravoPresets, "Bravo Presets", "Preset Packs", "Bravo &amp; Co", "BravoCo", "Bravo+Presets.zip");
    set (bravoPack, "tile_image", image ("foxtrot.webp"));
    auto brass = packFor (alphaBrass, "Alpha Brass", "Sound Expansion Packs", "Alpha", "Alpha", "Alpha+Brass.zip");
    auto choir = packFor (alphaChoir, "Alpha Choir", "Sound Expansion Packs", "Alpha", "Alpha", "Alpha+Choir.zip");
    auto winds = packFor (alphaWinds, "Alpha Winds", "Sound Expansion Packs", "Alpha", "Alpha", "Alpha+Winds.zip");
    set (winds, "tile_image", image ("broken.webp"));
    set (winds, "download_data", juce::Array<juce::var> { download ("Alpha Winds 1.5", "windows", "Alpha+Winds.zip") });

    auto golfTools = makeProduct (golf, "Golf Tools", { "Instruments" });
    set (golfTools, "tile_image", image ("missing.png"));
    set (golfTools, "download_data", juce::Array<juce::var> { download ("Golf Installer", "windows", "Golf+SETUP.EXE") });

    auto hotel = makeProduct (hotelMac, "Hotel Drums", { "Instruments" });
    set (hotel, "download_data", juce::Array<juce::var> { download ("Hotel Installer", "mac", "Hotel.pkg") });

    for (const auto& p : { echoSynth, bravoPack, brass, choir, winds, golfTools, hotel })
        products.add (p);

    // Every product bought here; its order product carries the key that makes it owned.
    int orderId = 5100;

    for (const auto& p : { echoSynth, bravoPack, brass, choir, winds, golfTools, hotel })
        orders.add (order (++orderId, makeProduct ((int) p["id"], p["title"].toString(), [&p]
                                                   {
                                                       juce::StringArray c;
                                                       for (const auto& v : *p["categories"].getArray())
                                                           c.add (v.toString());
                                                       return c; }(),
                                                   { "KEY-DEMO-" + p["id"].toString() })));

    addManyProducts (account, baseUrl, extraProducts);
    return account;
}

namespace
{
    // The pictures the many products show, one per format (and the failures), by file name.
    const char* const manyPictureSources[] = { "alpha.avif", "strings.webp", "presets.webp", "bravo.png", "charlie.jpg", "echo.avif", "foxtrot.webp", "broken.webp", "missing.png" };
} // namespace

juce::String DemoCatalog::manyPictureUrl (const juce::String& baseUrl, int index)
{
    return baseUrl + "/img/many/" + juce::String (firstManyId + index) + "-" + manyPictureSources[index % juce::numElementsInArray (manyPictureSources)];
}

void DemoCatalog::addManyProducts (FakeAccountServer::Account& account, const juce::String& baseUrl, int count)
{
    auto& products = *account.products.getArray();
    auto& orders = *account.orders.getArray();
    const char* const kinds[] = { "Instruments", "Sound Expansion Packs", "Preset Packs" };

    for (int i = 0; i < count; ++i)
    {
        const auto id = firstManyId + i;
        const juce::String kind (kinds[i % 3]);
        const auto title = (kind == "Instruments" ? "Instrument " : kind == "Preset Packs" ? "Presets "
                                                                                           : "Expansion ")
                           + juce::String (i + 1).paddedLeft ('0', 4);
        const auto packOf = (i / 3) % 2 == 0 ? juce::String ("Alpha") : juce::String ("Bravo &amp; Co");
        auto product = makeProduct (id, title, kind == "Instruments" ? juce::StringArray { kind } : juce::StringArray { kind, packOf });

        set (product, "tile_image", manyPictureUrl (baseUrl, i));

        // Some instruments are Alpha's plug-in under another product: installed at 1.0.0, an update at 1.1.0.
        if (kind == "Instruments" && i % 9 == 0)
        {
            set (product, "plugin_name", "Alpha");
            set (product, "version", i % 18 == 0 ? "1.0.0" : "1.1.0");
        }
        else if (kind != "Instruments")
        {
            set (product, "plugin_name", packOf == "Alpha" ? "Alpha" : "BravoCo");
        }

        if (i % 4 == 0)
            set (product, "release_notes", juce::String ("<h3>") + title + "</h3><p>Fixed: <b>many</b> small things.</p>");

        const auto file = kind == "Instruments" ? juce::String ("Alpha+Setup.zip") : kind == "Preset Packs" ? juce::String ("Alpha+Presets.zip")
                                                                                                            : juce::String ("Alpha+Brass.zip");
        set (product, "download_data", juce::Array<juce::var> { download (title, i % 23 == 7 ? "mac" : "windows", file) });
        products.add (product);

        // Two in three bought, the rest not owned.
        if (i % 3 != 2)
            orders.add (jsonObject ({ { "order_id", 60000 + i }, { "status", "completed" }, { "total", "19.00" }, { "currency", "USD" }, { "date_created", "2026-03-01T10:00:00" }, { "product", makeProduct (id, title, { kind }, { "KEY-MANY-" + juce::String (id) }) } }));
    }
}

juce::Result DemoCatalog::serve (FakeAccountServer& server, const juce::File& folder, int extraProducts)
{
    const auto files = folder.getChildFile ("files");
    // Several test processes may fill one shared folder at once: each works in its own
    // scratch folder and renames a finished file into place.
    const auto scratch = folder.getChildFile ("scratch-" + juce::String::toHexString (juce::Random().nextInt64()));

    if (! files.createDirectory() || ! scratch.createDirectory())
        return juce::Result::fail ("Could not create " + folder.getFullPathName());

    // One fake installer program, made when a file is missing; each product file carries its
    // own behaviour after it.
    juce::MemoryBlock program;

    for (const auto& file : productFiles())
    {
        const auto out = files.getChildFile (file.name);

        // Files built by an earlier call into the same folder are served again as they are.
        if (! out.existsAsFile())
        {
            if (program.isEmpty())
            {
                const auto made = scratch.getChildFile ("fake-installer");

                if (! makeFakeInstaller (made, juce::var (new juce::DynamicObject())) || ! made.loadFileAsData (program))
                    return juce::Result::fail ("Could not make a fake installer (is fake-installer built?)");
            }

            const auto part = scratch.getChildFile (file.name + ".part");

            if (const auto built = buildFile (file, program, scratch, part); built.failed())
                return built;

            // Replaces a file another process placed meanwhile in one step, so no reader ever
            // finds the name missing or half written.
            std::error_code error;
            std::filesystem::rename (part.getFullPathName().toStdString(), out.getFullPathName().toStdString(), error);

            if (error)
                return juce::Result::fail ("Could not place " + out.getFullPathName() + ": " + error.message());
        }

        server.addStatic ("/files/" + file.name, FakeAccountServer::Reply::bytes (200, bytesOf (out)));
    }

    scratch.deleteRecursively();

    for (const auto& picture : imagesFolder().findChildFiles (juce::File::findFiles, false))
        if (! picture.getFileName().startsWith ("split-") && ! picture.getFileName().startsWith ("wide-") && picture.getFileName() != "stamp")
            server.addStatic ("/img/" + picture.getFileName(), FakeAccountServer::Reply::bytes (200, bytesOf (picture)));

    server.addStatic ("/img/missing.png", FakeAccountServer::Reply::text (404, "<html><body>Not found</body></html>"));

    // Each of the many products has an address of its own, so each picture is fetched and
    // decoded; the addresses of one format share its bytes, so a catalog of 100,000 costs the
    // server no more than the demo's.
    std::map<juce::String, std::shared_ptr<const FakeAccountServer::Reply>> manyPictures;

    for (const auto* source : manyPictureSources)
        if (juce::String (source) != "missing.png")
            manyPictures[source] = std::make_shared<const FakeAccountServer::Reply> (FakeAccountServer::Reply::bytes (200, bytesOf (imagesFolder().getChildFile (source))));

    for (int i = 0; i < extraProducts; ++i)
        if (const auto picture = manyPictures.find (manyPictureSources[i % juce::numElementsInArray (manyPictureSources)]); picture != manyPictures.end())
            server.addStatic (manyPictureUrl ({}, i), picture->second);

    server.addAccount (makeAccount (server.baseUrl(), server.otherOriginUrl(), extraProducts));
    return juce::Result::ok();
}
} // namespace kestro::test
