// Every kind of product of the demo catalog downloaded from the account server
// and installed and uninstalled through the controllers against the real
// service in a sandbox; the plug-in inventory follows the instrument.

#include "backend/StateStore.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "shared/ProductFolders.h"
#include "support/AppHarness.h"
#include "support/CorvaneConsole.h"
#include "support/StateStoreAccess.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::CorvaneConsole;
using kestro::test::DemoCatalog;
using kestro::test::pumpUntil;

namespace
{
struct Outcomes : InstallController::Listener
{
    void onInstallCompleted (const backend::JobOutcome& o,
                             const kestro::licensing::ProductModel& p) override
    {
        results.insert_or_assign (p.id, o.toResult());
    }
    void onUninstallCompleted (const backend::JobOutcome& o,
                               const kestro::licensing::ProductModel& p) override
    {
        results.insert_or_assign (-p.id, o.toResult());
    }

    std::map<int, juce::Result> results;
};

bool inventoryHas (const PluginInventoryModel& inventory,
                   const juce::String& name)
{
    if (const auto* plugins =
            inventory.getLatestScan()["results"]["plugins"].getArray())
        for (const auto& p : *plugins)
            if (p["identity"]["name"].toString() == name)
                return true;

    return false;
}

class InstallControllerRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! CorvaneConsole::program().existsAsFile())
            GTEST_SKIP() << "the service was not built";

        ASSERT_TRUE (app.startWithProducts().wasOk());
        app.installs->addListener (&outcomes);
    }

    void TearDown() override
    {
        if (app.installs != nullptr)
            app.installs->removeListener (&outcomes);

        // The service ends before the harness's sandbox, which counts whatever still runs in it.
        if (console.isRunning())
            console.stopWithEnter();
    }

    juce::Result installAndWait (int id, bool uninstall = false)
    {
        const auto product = app.product (id);
        const auto key = uninstall ? -id : id;
        outcomes.results.erase (key);

        if (uninstall)
            app.installs->uninstall (product);
        else
            app.installs->install (product, {});

        if (! pumpUntil ([&]
                         { return outcomes.results.count (key) > 0; },
                         60000))
            return juce::Result::fail ("no outcome for " + juce::String (id));

        return outcomes.results.at (key);
    }

    CorvaneConsole console;
    AppHarness app {
        [this]()
            -> std::shared_ptr<backend::installer::IPrivilegedInstallerService>
        {
            if (! CorvaneConsole::program().existsAsFile() || console.start().failed())
                return {};

            return std::make_shared<
                backend::installer::WindowsPrivilegedInstallerService> (
                CorvaneConsole::socketFile());
        }
    };
    Outcomes outcomes;
};
} // namespace

TEST_F (InstallControllerRoad, EachKindInstallsAndUninstallsAndTheInventoryFollows)
{
    auto ok = [] (juce::Result r)
    { return r.wasOk() ? juce::String ("ok") : r.getErrorMessage(); };

    auto& store = app.facade->getStateStore();
    auto storedScan = [&]
    {
        const juce::ScopedLock sl (backend::StateStoreAccess::lock (store));
        return juce::JSON::toString (store.getLatestScan(), true);
    };

    // An instrument: its installer puts the plug-in and the uninstaller in place, and the
    // inventory takes the stored scan the job left.
    EXPECT_EQ (ok (installAndWait (DemoCatalog::alpha)), "ok") << CorvaneConsole::logText();
    EXPECT_TRUE (app.sandbox.kind ("vst3").getChildFile ("Alpha.vst3").isDirectory());
    EXPECT_TRUE (kestro::install::programFilesFolderFor ("Alpha").getChildFile ("unins000.exe").existsAsFile());
    EXPECT_TRUE (app.inventory.getLatestScan().isObject());
    EXPECT_EQ (juce::JSON::toString (app.inventory.getLatestScan(), true), storedScan());
    // The job's scan found the new plug-in, so the catalog can call the instrument installed.
    EXPECT_TRUE (inventoryHas (app.inventory, "Alpha")) << storedScan();

    // Its preset pack lands in the instrument's patches.
    EXPECT_EQ (ok (installAndWait (DemoCatalog::alphaPresets)), "ok") << CorvaneConsole::logText();
    EXPECT_TRUE (kestro::install::patchesFolderFor ("Alpha").getChildFile ("Alpha Presets/Glass Pad.xml").existsAsFile());

    // An expansion pack: its content where its receipt says, and the location stored.
    EXPECT_EQ (ok (installAndWait (DemoCatalog::alphaBrass)), "ok") << CorvaneConsole::logText();
    const auto location = store.getInstalledLocation (DemoCatalog::alphaBrass);
    EXPECT_TRUE (kestro::install::expansionContentFileFor (location, "Alpha Brass").existsAsFile()) << location.getFullPathName();

    EXPECT_EQ (ok (installAndWait (DemoCatalog::alphaBrass, true)), "ok") << CorvaneConsole::logText();
    EXPECT_FALSE (kestro::install::expansionContentFileFor (location, "Alpha Brass").exists());
    EXPECT_EQ (ok (installAndWait (DemoCatalog::alphaPresets, true)), "ok") << CorvaneConsole::logText();
    EXPECT_FALSE (kestro::install::patchesFolderFor ("Alpha").getChildFile ("Alpha Presets").exists());

    // The stored scan knows the instrument beside another plug-in (written here, so no second
    // instrument needs installing); the uninstall takes out only its own.
    store.setLatestScan (juce::JSON::parse (R"({"results":{"plugins":[
        {"format":"vst3","identity":{"name":"Alpha","vendor":"Kestro","version":"1.0.0"}},
        {"format":"vst3","identity":{"name":"EchoSynth","vendor":"Kestro","version":"2.0.0"}}],"errors":[]}})"));

    EXPECT_EQ (ok (installAndWait (DemoCatalog::alpha, true)), "ok") << CorvaneConsole::logText();
    EXPECT_FALSE (app.sandbox.kind ("vst3").getChildFile ("Alpha.vst3").exists());
    EXPECT_FALSE (inventoryHas (app.inventory, "Alpha"));
    EXPECT_TRUE (inventoryHas (app.inventory, "EchoSynth"));
}
