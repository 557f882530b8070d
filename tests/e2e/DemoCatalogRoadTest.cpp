// The demo catalog's product files go the whole way: their links come from the account server
// through the account client, they download with a download job, and the real service installs
// them into the sandbox, leaving what each demo tile is meant to show.

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "backend/ExpansionPackInstallJob.h"
#include "backend/InstrumentInstallJob.h"
#include "backend/PresetPackInstallJob.h"
#include "shared/ProductFolders.h"
#include "support/DemoCatalog.h"
#include "support/InstallRoad.h"

#include <gtest/gtest.h>

#include <algorithm>

using kestro::test::DemoCatalog;
using kestro::test::InstallRoad;

// Walks a fixed table of demo products through one shared sandbox, one after another. Each is
// looked up in the catalog, its Windows file is downloaded, the install job is picked by category,
// and the product's own check runs once the install succeeded. Store and sandbox are kept between
// products, and a failed ASSERT ends the whole test, so the products after it are not tried.
TEST (DemoCatalogRoad, EachOwnedProductFileDownloadsAndInstallsIntoTheSandbox)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;

    const auto served = DemoCatalog::serve (road.server, DemoCatalog::sharedFilesFolder());
    ASSERT_TRUE (served.wasOk()) << served.getErrorMessage();

    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options { road.server.baseUrl(), 5000 } };
    // The token is issued by the same server the client talks to, and is set before the loop makes
    // its first request for a link.
    api.setAccessToken (road.server.issueTokens ("demo")["token"].toString());

    kestro::licensing::ProductsModel catalog;
    ASSERT_TRUE (catalog.setFromJson (DemoCatalog::makeAccount (road.server.baseUrl(), {}).products));

    // The three expansion packs are all expected to record this folder, not a file in it: for
    // Alpha Brass the store holds Content, and the pack itself is Content/Alpha Brass.zlq2.
    const auto content = h.sandbox.kind ("commonAppData").getChildFile ("Kestro/Alpha/Content");

    struct Case
    {
        int id;
        std::function<void()> check;
    };

    // The checks capture the harness and the content folder by reference and run only after their
    // install, so they see the sandbox as it is then. The preset counts search subfolders too.
    const Case cases[] = {
        { DemoCatalog::alpha, [&]
          { EXPECT_TRUE (h.sandbox.kind ("vst3").getChildFile ("Alpha.vst3").isDirectory()); } },
        { DemoCatalog::charlie, [&]
          { EXPECT_TRUE (h.sandbox.kind ("vst3").getChildFile ("CharlieKeys.vst3").isDirectory()); } },
        { DemoCatalog::echo, [&]
          { EXPECT_TRUE (h.sandbox.kind ("vst3").getChildFile ("EchoSynth.vst3").isDirectory()); } },
        { DemoCatalog::alphaPresets, [&]
          { EXPECT_EQ (kestro::install::patchesFolderFor ("Alpha").getChildFile ("Alpha Presets").findChildFiles (juce::File::findFiles, true, "*.xml").size(), 3); } },
        { DemoCatalog::bravoPresets, [&]
          { EXPECT_EQ (kestro::install::patchesFolderFor ("BravoCo").getChildFile ("Bravo Presets").findChildFiles (juce::File::findFiles, true, "*.xml").size(), 2); } },
        { DemoCatalog::alphaBrass, [&]
          {
              EXPECT_EQ (h.store.getInstalledLocation (DemoCatalog::alphaBrass), content);
              EXPECT_TRUE (content.getChildFile ("Alpha Brass.zlq2").existsAsFile());
          } },
        { DemoCatalog::alphaChoir, [&]
          {
              EXPECT_EQ (h.store.getInstalledLocation (DemoCatalog::alphaChoir), content);
              // This pack's install must succeed and store a location although no content file
              // appears, so neither a good result nor a stored location proves that the content is
              // there.
              EXPECT_FALSE (content.getChildFile ("Alpha Choir.zlq2").exists()) << "recorded, but its content is missing";
          } },
        { DemoCatalog::alphaWinds, [&]
          {
              EXPECT_EQ (h.store.getInstalledLocation (DemoCatalog::alphaWinds), content);
              EXPECT_TRUE (content.getChildFile ("Alpha Winds 1.5.zlq2").existsAsFile());
          } },
    };

    for (const auto& c : cases)
    {
        const auto product = catalog.findById (c.id);
        ASSERT_NE (product, nullptr) << c.id;
        SCOPED_TRACE (product->title.toStdString());
        // Set before addRecord below, which is told only the kind of job and not the product.
        h.product = *product;

        // Takes the first Windows entry. The end check must come before entry is dereferenced for
        // the download.
        const auto* entry = std::find_if (product->downloads.begin(), product->downloads.end(), [] (const auto& d)
                                          { return d.operatingSystem == "windows"; });
        ASSERT_NE (entry, product->downloads.end());
        const auto downloaded = road.download (*product,
                                               { entry->downloadTitle, entry->operatingSystem, entry->downloadCategory, backend::downloadTargetFor (h.downloadFolder(), entry->s3Filename) },
                                               [&api, id = product->id]
                                               { return api.fetchS3Resource (juce::String (id)); });
        ASSERT_TRUE (downloaded.existsAsFile()) << road.lastDownloadError;

        const auto jobId = h.addRecord ("install");
        juce::ThreadPoolJob* job = nullptr;

        // The order decides: a product in neither of the two named categories is installed as an
        // expansion pack, so a new kind of product needs its own branch before the last one.
        if (product->categories.contains ("Instruments"))
        {
            backend::InstrumentInstallJob::Formats formats;
            // Only VST3 is switched on, which is why the instrument checks look in the vst3 folder
            // alone.
            formats.vst3 = true;
            job = new backend::InstrumentInstallJob (&h.store, *product, { downloaded }, jobId, formats, h.installListener(), road.service, nullptr);
        }
        else if (product->categories.contains ("Preset Packs"))
            job = new backend::PresetPackInstallJob (&h.store, *product, jobId, { downloaded }, h.installListener(), road.service, nullptr);
        else
            job = new backend::ExpansionPackInstallJob (&h.store, *product, jobId, { downloaded }, h.installListener(), road.service, nullptr);

        const auto installed = road.runInstall (job);
        ASSERT_TRUE (installed.wasOk()) << installed.getErrorMessage() << "\n"
                                        << kestro::test::CorvaneConsole::logText();
        c.check();
    }
}
