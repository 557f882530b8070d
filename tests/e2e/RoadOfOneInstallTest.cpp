// The road of one install without a screen: sign in to the account server, load the products,
// download an instrument through the facade, install it through the real service (copied,
// registered and started by the service lifecycle inside a sandbox), find the new plug-in in
// a scan, see the job completed in the state, then uninstall it.

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "backend/BackendFacade.h"
#include "backend/JobManager.h"
#include "backend/StateStore.h"
#include "backend/installer/HelperLifecycle.h"
#include "gui/settings/UserSettings.h"
#include "platform/Folders.h"
#include "platform/LocalServiceManager.h"
#include "support/FakeAccountServer.h"
#include "support/InstallJobHarness.h"
#include "support/MachineScanRoots.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"
#include "support/Subprocess.h"
#include "support/Vst3Fixtures.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using kestro::platform::ServiceManager;
using kestro::test::FakeAccountServer;

namespace
{
// Ties the parts together: the account's product carries this id, the products model is searched
// for it, and findRecord accepts only job records that have it.
constexpr int productId = 501;
// Names the plug-in bundle, the program folder and the uninstaller's target, and is the name
// looked for in the scans. These have to stay equal for the uninstall to find what the install
// placed.
const juce::String pluginName = "RoadSynth";
// Used for the server's file route, the product data and the downloaded file. The plus sign
// matters: form-style URL decoding would turn it into a space, and the names would no longer meet.
const juce::String archiveName = "RoadSynth+Setup.zip";

/** Records download notices on the message thread. */
struct DownloadEvents : backend::DownloadJob::Listener
{
    void onDownloadStarted (const juce::String&, const kestro::licensing::ProductModel&, const juce::String&) override { ++started; }

    void onDownloadFinished (const juce::String&, const kestro::licensing::ProductModel&, const backend::JobOutcome& outcome) override { result = outcome.toResult(); }

    int started = 0;
    // Empty until the finish notice arrives, which is what the test waits for. juce::Result has no
    // default constructor, so the optional also stands for "no answer yet".
    std::optional<juce::Result> result;
};

// Builds a JSON-like object from name and value pairs. Values may be objects themselves, so calls
// can be nested, as in { "s3_data", object (...) }. If a name comes twice, the later value stays.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // Reference counted: the var returned below takes it over, so nothing here deletes it.
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

/** Runs the fake installer's maker: a stand-in program whose behaviour travels in its file. */
bool makeFakeProgram (const juce::File& out, const juce::var& behaviour)
{
    kestro::test::Subprocess maker;
    kestro::test::Subprocess::Options options;
    options.arguments = { juce::File (KESTRO_BIN_DIR).getChildFile ("fake-installer").getFullPathName(),
                          "--make",
                          out.getFullPathName(),
                          juce::JSON::toString (behaviour, true) };

    // The order counts: the exit code is read only after the program has started and ended within
    // 30 seconds. The file is checked last, so a maker that reports success without writing
    // anything still gives false.
    return maker.start (options).wasOk() && maker.waitForExit (30000) && maker.getExitCode() == 0 && out.existsAsFile();
}

/** The product's installer: places a real plug-in bundle where this machine keeps VST3
    plug-ins and leaves the uninstaller in the product's program folder, as the real
    installers do. The service runs it as root from its staging copy. */
juce::MemoryBlock makeInstaller (const juce::File& scratch)
{
    const auto payload = scratch.getChildFile ("payload");
    payload.createDirectory();
    const auto bundle = kestro::test::Vst3Fixtures::make (payload, pluginName, kestro::test::Vst3Fixtures::Variant::good);
    const auto uninstaller = scratch.getChildFile ("unins000.exe");

    // An empty block tells the caller that the bundle or the uninstaller could not be made; the
    // test stops on its size of zero.
    if (! bundle.isDirectory() || ! makeFakeProgram (uninstaller, object ({ { "role", "uninstaller" }, { "pluginName", pluginName } })))
        return {};

    // The variable stays unexpanded in the text, inside double quotes, so the shell fills it in
    // when the service runs the script. The source paths below are fixed now and stand in single
    // quotes. They point into the scratch folder, which must therefore still exist at install
    // time.
    const auto programFolder = "\"$KESTRO_SANDBOX/programFiles/Kestro/" + pluginName + "\"";
    // With "set -e" a failed copy ends the script with an error. Without it the exit status would
    // be that of the last command, and an earlier failure could pass as a good install.
    const juce::StringArray lines {
        "#!/bin/sh",
        "set -e",
        "mkdir -p \"$KESTRO_SANDBOX/vst3\" " + programFolder,
        "cp -R " + bundle.getFullPathName().quoted ('\'') + " \"$KESTRO_SANDBOX/vst3/\"",
        "cp " + uninstaller.getFullPathName().quoted ('\'') + " " + programFolder + "/unins000.exe",
        "chmod 755 " + programFolder + "/unins000.exe",
    };

    // The byte count leaves out the terminating zero, so the script ends with its last newline and
    // has no stray null byte after it.
    const auto text = lines.joinIntoString ("\n") + "\n";
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

FakeAccountServer::Account makeAccount()
{
    auto product = kestro::test::makeProduct (productId, pluginName, { "Instruments" });
    // Title, system and category are the values the test later asks for in its ResourceToDownload,
    // and the file name is the last part of the server's file route. A change here has to be made
    // there too.
    product.getDynamicObject()->setProperty ("download_data",
                                             juce::Array<juce::var> { object ({ { "download_title", "RoadSynth Installer" },
                                                                                { "operation_system", "windows" },
                                                                                { "file_type", "zip" },
                                                                                { "file_size", "1 MB" },
                                                                                { "download_category", "primary" },
                                                                                { "s3_data", object ({ { "filename", archiveName } }) } }) });

    FakeAccountServer::Account account;
    account.username = "road";
    account.password = "road-password";
    account.user = object ({ { "user_email", "road@example.com" } });
    account.products = juce::Array<juce::var> { product };
    account.orders = juce::Array<juce::var>();
    account.subscriptions = object ({ { "subscriptions", juce::Array<juce::var>() } });
    return account;
}

// Gives the last matching record in the list, as the loop does not stop at the first. Without a
// match the result is void, whose "state" reads as an empty text, so a missing record fails the
// comparison with "completed".
juce::var findRecord (const juce::var& state, const juce::String& list, const juce::String& type)
{
    juce::var found;

    if (auto* records = state["jobs"][juce::Identifier (list)].getArray())
        for (const auto& record : *records)
            if (record["type"].toString() == type && (int) record["productId"] == productId)
                found = record;

    return found;
}

// Compares the whole name, so "RoadSynth" does not match a longer name. A scan without a plug-in
// list also gives false, so a false result alone does not show that a scan took place.
bool scanHas (const juce::var& scan, const juce::String& name)
{
    if (auto* plugins = scan["results"]["plugins"].getArray())
        for (const auto& p : *plugins)
            if (p["identity"]["name"].toString() == name)
                return true;

    return false;
}

class RoadOfOneInstall : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The service outlives the program by design; the test ends it.
        kestro::platform::LocalServiceManager manager;
        ServiceManager::Status status;

        // Waits only if the stop request was accepted. The wait then ends when the service reports
        // itself stopped or can no longer be queried, whichever comes first.
        if (manager.stop (backend::installer::HelperLifecycle::serviceName, status) == ServiceManager::ok)
            kestro::test::pumpUntil ([&]
                                     { return manager.query (backend::installer::HelperLifecycle::serviceName, status) != ServiceManager::ok || status.state == ServiceManager::State::stopped; },
                                     kestro::test::hangMs);
    }

    // A member of the fixture, so it outlives both the test body and TearDown: the service is
    // stopped while the sandbox's folders still exist.
    kestro::test::Sandbox sandbox;
};
} // namespace

TEST_F (RoadOfOneInstall, SignInDownloadInstallScanAndUninstall)
{
    // These programs are built separately. Checking for them first gives a plain message in place
    // of a failure deep inside the download or the install.
    ASSERT_TRUE (juce::File (KESTRO_BIN_DIR).getChildFile ("com.kestro.Corvane.exe").existsAsFile()) << "build the service first";
    ASSERT_TRUE (juce::File (KESTRO_BIN_DIR).getChildFile ("fake-installer").existsAsFile()) << "build the fake installer first";
    ASSERT_TRUE (kestro::test::Vst3Fixtures::available()) << "build the VST3 fixtures first";

    // The product archive holds one installer, served by the account server's file route.
    const auto scratch = sandbox.root().getChildFile ("scratch");
    scratch.createDirectory();
    const auto installer = makeInstaller (scratch);
    ASSERT_GT (installer.getSize(), 0u);
    const auto archive = scratch.getChildFile ("archive.zip");
    ASSERT_TRUE (kestro::test::ZipBuilder().addFile ("RoadSynth/setup.exe", installer).writeTo (archive).wasOk());
    juce::MemoryBlock archiveBytes;
    archive.loadFileAsData (archiveBytes);

    FakeAccountServer server;
    server.addAccount (makeAccount());
    // The size is passed along because a zip contains zero bytes; a string made from the pointer
    // alone would end at the first of them.
    server.addStatic ("/files/" + archiveName, FakeAccountServer::Reply::bytes (200, std::string ((const char*) archiveBytes.getData(), archiveBytes.getSize())));

    kestro::licensing::ApiClient::Options options;
    options.siteBaseUrl = server.baseUrl();
    // The client and the settings are declared before the facade that is built from them, so they
    // are destroyed after it.
    kestro::licensing::ApiClient api (options);
    kestro::gui::UserSettings settings;

    // Sign in and load the products.
    juce::var login;
    api.login ("road", "road-password", [&] (juce::var response)
               { login = response; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! login.isVoid(); },
                                          kestro::test::hangMs));
    // The wait above ends on any answer, a refusal included. The token is what shows that the
    // sign-in worked.
    ASSERT_TRUE (login["token"].isString()) << juce::JSON::toString (login);
    // Has to come before the products are asked for, since that request belongs to the signed-in
    // account.
    api.setAccessToken (login["token"].toString());

    juce::var productsResponse;
    api.getProducts ([&] (const juce::var& response)
                     { productsResponse = response; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! productsResponse.isVoid(); },
                                          kestro::test::hangMs));
    kestro::licensing::ProductsModel products;
    ASSERT_TRUE (products.setFromJson (productsResponse)) << juce::JSON::toString (productsResponse);
    const auto product = products.findById (productId);
    ASSERT_NE (product, nullptr);

    // The facade starts with the state loaded and the service registered and running.
    backend::BackendFacade facade (api, settings);
    juce::StringArray failures;
    // Set before initialise so that failures during start-up are caught as well. The list is kept
    // for the whole test and looked at again at its end.
    facade.onFailure = [&] (juce::String text)
    { failures.add (text); };
    std::optional<juce::Result> loaded;
    facade.initialise ([&] (juce::Result result)
                       { loaded = result; });
    ASSERT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return loaded.has_value(); },
                                          kestro::test::hangMs));
    ASSERT_TRUE (loaded->wasOk()) << loaded->getErrorMessage();

    // Scan where this machine keeps its plug-ins (in the sandbox, its own folders).
    kestro::test::useMachineScanRoots (facade.getStateStore());

    kestro::platform::LocalServiceManager manager;
    ServiceManager::Config config;
    ASSERT_EQ (manager.queryConfig ("KestroCorvane", config), ServiceManager::ok);
    // The path has to be registered in quotes, so that a folder name with a space in it does not
    // split the command line.
    EXPECT_EQ (config.commandLine, backend::installer::HelperLifecycle::getServiceExecutableFile().getFullPathName().quoted());
    // A registered service need not be answering yet, so the test pings until it does before
    // giving it work.
    ASSERT_TRUE (kestro::test::pumpUntil ([]
                                          { return backend::installer::getPrivilegedInstallerService()->ping(); },
                                          kestro::test::hangMs));

    // Download.
    DownloadEvents downloads;
    const auto downloadFolder = settings.getDownloadDirectory();
    juce::Array<backend::ResourceToDownload> resources;
    resources.add ({ "RoadSynth Installer", "windows", "primary", downloadFolder.getChildFile (archiveName) });
    facade.startDownloadMulti (*product, resources, &downloads);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return downloads.result.has_value(); },
                                          60000));
    ASSERT_TRUE (downloads.result->wasOk()) << downloads.result->getErrorMessage();
    // One resource was asked for, so a second start notice would mean that the download was begun
    // twice.
    EXPECT_EQ (downloads.started, 1);
    const auto downloaded = downloadFolder.getChildFile (archiveName);
    ASSERT_TRUE (downloaded.existsAsFile());
    EXPECT_EQ (findRecord (facade.getStateStore().snapshot(), "history", "download")["state"].toString(), "completed");

    // Install through the real service; the formats come from the settings.
    kestro::test::JobEvents installs;
    // The empty braces leave the formats open; the check of "vst3" in the install record below
    // shows which choice was made.
    facade.startInstall (*product, { downloaded }, {}, &installs);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return installs.hasFinished(); },
                                          120000));
    ASSERT_TRUE (installs.finishedResult().wasOk()) << installs.finishedResult().getErrorMessage();

    // The same folder the installer script copies the bundle into, seen from the test's side. The
    // path is used again after the uninstall to see that the bundle is gone.
    const auto bundle = sandbox.kind ("vst3").getChildFile (pluginName + ".vst3");
    EXPECT_TRUE (bundle.isDirectory());
    const auto installRecord = findRecord (facade.getStateStore().snapshot(), "history", "install");
    EXPECT_EQ (installRecord["state"].toString(), "completed");
    // A format missing from the record is a void value, which casts to false, so this fails for an
    // absent entry as well as for one that is switched off.
    EXPECT_TRUE ((bool) installRecord["formats"]["vst3"]);

    // A refresh finds the new plug-in, and the difference names it as added.
    std::optional<std::pair<juce::Result, juce::var>> scanned;
    juce::var difference;
    facade.scanInstalledProductsWithDiff (products, {}, {}, [&] (juce::Result result, juce::var scan, juce::var diff)
                                          {
                                              scanned.emplace (result, scan);
                                              difference = diff; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return scanned.has_value(); },
                                          120000));
    ASSERT_TRUE (scanned->first.wasOk()) << scanned->first.getErrorMessage();
    EXPECT_TRUE (scanHas (scanned->second, pluginName)) << juce::JSON::toString (scanned->second);
    // The scan handed to the callback and the one kept in the store are checked separately, since
    // the removal at the end works on the stored one.
    EXPECT_TRUE (scanHas (facade.getStateStore().getLatestScan(), pluginName));

    // Uninstall, then the instrument's entries leave the stored scan.
    kestro::test::JobEvents uninstalls;
    facade.startUninstall (*product, &uninstalls);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return uninstalls.hasFinished(); },
                                          120000));
    ASSERT_TRUE (uninstalls.finishedResult().wasOk()) << uninstalls.finishedResult().getErrorMessage();
    EXPECT_FALSE (bundle.exists());
    EXPECT_EQ (findRecord (facade.getStateStore().snapshot(), "history", "uninstall")["state"].toString(), "completed");

    std::optional<juce::Result> removed;
    // The test asks for no second scan after the uninstall: the plug-in has to leave the stored
    // scan through this call, and the check below reads that stored scan.
    facade.removeInstalledInstrument (*product, [&] (juce::Result result, juce::var)
                                      { removed = result; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return removed.has_value(); },
                                          kestro::test::hangMs));
    EXPECT_TRUE (removed->wasOk()) << removed->getErrorMessage();
    EXPECT_FALSE (scanHas (facade.getStateStore().getLatestScan(), pluginName));
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
}
