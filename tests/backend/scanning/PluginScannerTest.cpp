/*
 * Runs PluginScanner from end to end on fixture bundles in a sandbox: product scans, targeted
 * scans, full scans and their cancellation. A scan that needs a worker runs in a ScanTestJob while
 * the test goes on pumping messages, and its outcome is read after waitUntilFinished. An outcome
 * pairs a juce::Result with a JSON-like var, which pluginsOf and errorsOf flatten into strings
 * that are easy to compare. Several tests also count the live worker processes, since a scan must
 * not leave one behind. One test carries its results on through StateStore and ScanDiffEngine.
 */
#include "ScanTestJob.h"

#include "account/ProductModel.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"
#include "backend/scanning/ScanDiffEngine.h"
#include "backend/scanning/ScanFolders.h"
#include "support/Sandbox.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

using backend::PluginScanner;
using kestro::test::ScanTestJob;
using kestro::test::Vst3Fixtures;
using Variant = kestro::test::Vst3Fixtures::Variant;

namespace
{
// The title differs from the plug-in name on purpose: the fixtures are named after the latter, so
// a scan that matched by title would find none of them.
std::shared_ptr<kestro::licensing::ProductModel> productNamed (const juce::String& pluginName, const juce::String& category = "Instruments")
{
    auto p = std::make_shared<kestro::licensing::ProductModel>();
    p->title = pluginName + " title";
    p->pluginName = pluginName;
    p->categories.add (category);
    return p;
}

// Builds the scanRoots object with an array for each format. A default juce::File stands for "no
// VST2 folder" and gives an empty array, not an array with an empty path. The returned var holds a
// reference to the object, so copies of it share later changes.
juce::var rootsOf (const juce::File& vst3Root, const juce::File& vst2Root = {})
{
    auto* roots = new juce::DynamicObject();
    roots->setProperty ("vst3", juce::Array<juce::var> { vst3Root.getFullPathName() });
    roots->setProperty ("vst2", vst2Root == juce::File() ? juce::Array<juce::var>() : juce::Array<juce::var> { vst2Root.getFullPathName() });
    roots->setProperty ("aax", juce::Array<juce::var>());
    return juce::var (roots);
}

/** "name@vendor" of every entry, sorted (entries of one file may come in any order). */
juce::String pluginsOf (const juce::var& scan)
{
    juce::StringArray out;

    // A missing property reads as a void var whose getArray() is null, so a scan without results
    // gives the same empty text as a scan that found nothing. Check the Result as well where that
    // matters.
    if (auto* plugins = scan["results"]["plugins"].getArray())
        for (const auto& e : *plugins)
            out.add (e["identity"]["name"].toString() + "@" + e["identity"]["vendor"].toString());

    out.sort (false);
    return out.joinIntoString (",");
}

// Lists the failed files relative to the root, in the order in which the scan reported them.
// Unlike pluginsOf it doesn't sort, so tests that expect several errors also pin their order.
juce::String errorsOf (const juce::var& scan, const juce::File& root)
{
    juce::StringArray out;

    if (auto* errors = scan["results"]["errors"].getArray())
        for (const auto& e : *errors)
            out.add (juce::File (e.toString()).getRelativePathFrom (root));

    return out.joinIntoString (",");
}

class PluginScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running, so the tests don't have to ask for
        // the fixtures themselves.
        if (! Vst3Fixtures::available())
            GTEST_SKIP() << "the VST3 fixtures were not built";

        vst3Root.createDirectory();
    }

    // The sandbox has to stay declared before vst3Root: members are initialised in this order, and
    // the folder is taken from the sandbox.
    kestro::test::Sandbox sandbox;
    juce::File vst3Root = sandbox.kind ("vst3");
};
} // namespace

TEST_F (PluginScannerTest, ProductScanKeepsOnlyTheProductsOwnPlugins)
{
    const auto alpha = Vst3Fixtures::make (vst3Root, "Alpha", Variant::good);
    Vst3Fixtures::make (vst3Root, "Foreign", Variant::otherMaker);
    Vst3Fixtures::make (vst3Root, "Shell", Variant::shell);
    Vst3Fixtures::make (vst3Root, "Lite", Variant::lite);
    Vst3Fixtures::make (vst3Root, "Empty", Variant::empty);
    Vst3Fixtures::make (vst3Root, "Unlisted", Variant::good);
    // A real folder outside the scan root, so that the "../escape" product has something to hit if
    // its name were ever used as a path unchecked.
    sandbox.root().getChildFile ("escape.vst3").createDirectory();

    // A pack shares its instrument's plug-in name; the server's name never leaves the roots.
    std::vector<std::shared_ptr<kestro::licensing::ProductModel>> products {
        productNamed ("Alpha"),
        productNamed ("Alpha", "Preset Packs"),
        productNamed ("Foreign"),
        productNamed ("Shell"),
        productNamed ("Lite"),
        productNamed ("Empty"),
        productNamed ("../escape"),
        productNamed ("Missing"),
    };

    PluginScanner scanner;
    // Index 6 is "../escape", so a product inserted before it in the list above would shift this
    // check to another one.
    EXPECT_EQ (scanner.findProductCandidates (*products[6], rootsOf (vst3Root), {}).size(), 0);

    backend::ScanOutcome outcome { juce::Result::ok(), {} };
    juce::Array<float> percents;

    // The job's lambda writes to outcome and percents by reference. Both are declared before the
    // job and so are destroyed after it.
    ScanTestJob job ([&] (const auto& shouldCancel)
                     { outcome = scanner.scanProducts (
                           products, rootsOf (vst3Root), {}, [&] (float p, const auto&)
                           { percents.add (p); },
                           shouldCancel); });

    ASSERT_TRUE (job.waitUntilFinished (50000));
    ASSERT_TRUE (outcome.first.wasOk()) << outcome.first.getErrorMessage();

    const auto& scan = outcome.second;
    // Seen from the products: Alpha and Lite give one entry each and Shell gives two. Foreign is
    // described but has another vendor, Missing has no file, and Unlisted has a file but no
    // product. The pack that shares Alpha's name adds no second Alpha entry.
    EXPECT_EQ (pluginsOf (scan), "Alpha@Kestro,Lite@Kestro,Shell@Kestro,Shell@Kestro");
    EXPECT_EQ (errorsOf (scan, vst3Root), "Empty.vst3");

    // The shell's two plug-ins share one file.
    int shellEntries = 0;

    for (const auto& e : *scan["results"]["plugins"].getArray())
        if (e["path"].toString() == vst3Root.getChildFile ("Shell.vst3").getFullPathName() && e["format"].toString() == "vst3")
            ++shellEntries;

    EXPECT_EQ (shellEntries, 2);

    // Reads the list as the scan left it, without the sorting of pluginsOf, so this relies on
    // Alpha's entry coming first.
    const auto entry = scan["results"]["plugins"][0];
    EXPECT_EQ (entry["format"].toString(), "vst3");
    EXPECT_EQ (entry["path"].toString(), alpha.getFullPathName());
    // The fingerprint takes its size from the binary inside the bundle, not from the bundle, which
    // is a folder.
    EXPECT_EQ ((double) entry["fingerprint"]["size"], (double) alpha.getChildFile ("Contents/x86_64-linux/Alpha.so").getSize());
    EXPECT_EQ (entry["identity"]["version"].toString(), "1.2.3");

    // The five descriptions are Alpha, Foreign, Lite and the two of Shell. Dropping Foreign leaves
    // four, so the last value is 95 + 5 x 4/5 = 99. Adding a fixture with a product of its own
    // changes this number.
    ASSERT_FALSE (percents.isEmpty());
    // The results phase ends at 95 + 5 x kept/described: four of five descriptions are the products'.
    EXPECT_FLOAT_EQ (percents.getLast(), 99.0f);

    // The worker is stopped at the end of the scan.
    EXPECT_TRUE (kestro::test::pumpUntil ([]
                                          { return Vst3Fixtures::countScanWorkers() == 0; },
                                          15000));
}

TEST_F (PluginScannerTest, ProductScanSurvivesCrashingPlugins)
{
    Vst3Fixtures::make (vst3Root, "Crash", Variant::crash);
    Vst3Fixtures::make (vst3Root, "Alpha", Variant::good);
    Vst3Fixtures::make (vst3Root, "Late", Variant::crashAtInstance);

    // A crash while listing, a good file for the next worker, a crash while instantiating.
    const std::vector products { productNamed ("Crash"), productNamed ("Alpha"), productNamed ("Late") };

    // Both scans use this one scanner, and the second depends on what the first has learned about
    // the crashing files.
    PluginScanner scanner;
    backend::ScanOutcome first { juce::Result::ok(), {} }, second { juce::Result::ok(), {} };

    ScanTestJob job ([&] (const auto& shouldCancel)
                     { first = scanner.scanProducts (products, rootsOf (vst3Root), {}, {}, shouldCancel); });
    ASSERT_TRUE (job.waitUntilFinished (50000));
    ASSERT_TRUE (first.first.wasOk());
    EXPECT_EQ (pluginsOf (first.second), "Alpha@Kestro");
    // Both kinds of crash end up as errors of a scan that still succeeds as a whole, and Alpha,
    // which stands between them, is listed all the same.
    EXPECT_EQ (errorsOf (first.second, vst3Root), "Crash.vst3,Late.vst3");

    // Crashed files stay blacklisted: reported again without being sent to a worker.
    ScanTestJob again ([&] (const auto& shouldCancel)
                       { second = scanner.scanProducts ({ products[0], products[2] }, rootsOf (vst3Root), {}, {}, shouldCancel); });
    ASSERT_TRUE (again.waitUntilFinished (10000));
    EXPECT_EQ (errorsOf (second.second, vst3Root), "Crash.vst3,Late.vst3");
    // Counted at once, without the pumping that other tests allow for a worker to go away: this
    // scan must not have started one.
    EXPECT_EQ (Vst3Fixtures::countScanWorkers(), 0);
}

TEST_F (PluginScannerTest, TargetedScanMatchesThePluginNameExactly)
{
    Vst3Fixtures::make (vst3Root, "Alpha", Variant::good);

    PluginScanner scanner;

    struct Case
    {
        const char* pluginName;
        const char* plugins;
        const char* errors;
    } cases[] = {
        { "Alpha", "Alpha@Kestro", "" },
        { "Missing", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pluginName);
        auto product = productNamed (c.pluginName);
        backend::ScanOutcome outcome { juce::Result::ok(), {} };

        ScanTestJob job ([&] (const auto& shouldCancel)
                         { outcome = scanner.scanTargeted (*product, rootsOf (vst3Root), {}, shouldCancel); });
        ASSERT_TRUE (job.waitUntilFinished (30000));
        ASSERT_TRUE (outcome.first.wasOk());
        EXPECT_EQ (pluginsOf (outcome.second), c.plugins);
        EXPECT_EQ (errorsOf (outcome.second, vst3Root), c.errors);
        // The expected name is the part before the "@": "Alpha@Kestro" gives "Alpha", and the
        // empty text of the Missing case gives an empty name. So a scan without a match must leave
        // the product's description unnamed.
        EXPECT_EQ (product->pluginDescription.name, juce::String (c.plugins).upToFirstOccurrenceOf ("@", false, false));
    }

    // A product scan keeps a name that differs in case; a targeted scan doesn't.
    auto lower = productNamed ("alpha");
    backend::ScanOutcome targeted { juce::Result::ok(), {} }, products { juce::Result::ok(), {} };

    // The file is called alpha but its plug-in reports itself as Alpha. It lies beside the Alpha
    // bundle made earlier, which takes a file system that tells the two names apart.
    Vst3Fixtures::make (vst3Root, "alpha", Variant::good, "Alpha");
    ScanTestJob job ([&] (const auto& shouldCancel)
                     {
        targeted = scanner.scanTargeted (*lower, rootsOf (vst3Root), {}, shouldCancel);
        products = scanner.scanProducts ({ lower }, rootsOf (vst3Root), {}, {}, shouldCancel); });
    ASSERT_TRUE (job.waitUntilFinished (30000));
    EXPECT_EQ (pluginsOf (targeted.second), "");
    // A single entry, although two bundles now hold a plug-in called Alpha: the lower-case product
    // leads to alpha.vst3 and not to its neighbour.
    EXPECT_EQ (pluginsOf (products.second), "Alpha@Kestro");
}

TEST_F (PluginScannerTest, NothingToScanStartsNoWorker)
{
    const auto vst2Root = sandbox.kind ("vst2");
    vst2Root.getChildFile ("Alpha.so").create();
    sandbox.kind ("aax").getChildFile ("Alpha.aaxplugin").createDirectory();

    auto roots = rootsOf (vst3Root, vst2Root);
    // Replaces the empty AAX array inside the object that roots refers to, so the scans below see
    // the new folder.
    roots.getDynamicObject()->setProperty ("aax", juce::Array<juce::var> { sandbox.kind ("aax").getFullPathName() });

    PluginScanner scanner;
    const auto alpha = productNamed ("Alpha");

    // VST2 can't be hosted here, so its files are never candidates; AAX files are found but never scanned.
    EXPECT_EQ (scanner.findProductCandidates (*alpha, roots, {}), juce::StringArray (sandbox.kind ("aax").getChildFile ("Alpha.aaxplugin").getFullPathName()));

    struct Case
    {
        const char* name;
        PluginScanner::ScanOptions options;
    } cases[] = {
        { "all formats", {} },
        { "only VST2", { false, true, false } },
        { "nothing", { false, false, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Called directly, with no job around it and with neither a progress nor a cancel
        // callback, which works here as no worker has to answer.
        const auto outcome = scanner.scanProducts ({ alpha }, roots, c.options, {}, {});
        EXPECT_TRUE (outcome.first.wasOk());
        // Compares the whole text, so both lists have to be present even when empty. It also shows
        // that the AAX candidate found above becomes neither an entry nor an error.
        EXPECT_EQ (juce::JSON::toString (outcome.second["results"], true), R"({"plugins": [], "errors": []})");

        // A full scan takes the settings object and looks up the roots under scanRoots, where a
        // product scan is given the roots themselves. The lambda only wraps them.
        const auto full = scanner.fullScan ([&]
                                            { auto* s = new juce::DynamicObject(); s->setProperty ("scanRoots", roots); return juce::var (s); }(),
                                            c.options,
                                            {},
                                            {});
        EXPECT_TRUE (full.first.wasOk());
        EXPECT_EQ (Vst3Fixtures::countScanWorkers(), 0);
    }
}

TEST_F (PluginScannerTest, FullScanListsEveryOwnPluginBelowTheRoots)
{
    // Alpha lies one folder below the root, so it is found only if the scan descends into
    // subfolders.
    const auto nested = vst3Root.getChildFile ("Kestro");
    nested.createDirectory();
    Vst3Fixtures::make (nested, "Alpha", Variant::good);
    Vst3Fixtures::make (vst3Root, "Foreign", Variant::otherMaker);
    Vst3Fixtures::make (vst3Root, "NoJson", Variant::noJson);
    Vst3Fixtures::make (vst3Root, "Crash", Variant::crash);
    Vst3Fixtures::make (vst3Root, "Empty", Variant::empty);

    auto* settings = new juce::DynamicObject();
    settings->setProperty ("scanRoots", rootsOf (vst3Root));
    const juce::var settingsVar (settings);

    PluginScanner scanner;

    // The second round uses the same scanner, so it starts with the known list and the blacklist
    // that the first one filled, and must still give the same result.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        backend::ScanOutcome outcome { juce::Result::ok(), {} };
        ScanTestJob job ([&] (const auto& shouldCancel)
                         { outcome = scanner.fullScan (settingsVar, {}, {}, shouldCancel); });
        ASSERT_TRUE (job.waitUntilFinished (50000));
        ASSERT_TRUE (outcome.first.wasOk());

        // The crashed file is blacklisted, so it is neither an entry nor an error, also in the second round.
        EXPECT_EQ (pluginsOf (outcome.second), "Alpha@Kestro,FixtureSynth@Kestro");
        // FixtureSynth in the list above comes from the NoJson bundle, whose plug-in is named
        // differently from its file. Crash.vst3 is missing here, whereas a product scan does
        // report a crashed file as an error.
        EXPECT_EQ (errorsOf (outcome.second, vst3Root), "Empty.vst3");
        EXPECT_TRUE (scanner.getKnownList().getBlacklistedFiles().contains (vst3Root.getChildFile ("Crash.vst3").getFullPathName()));
    }
}

TEST_F (PluginScannerTest, CancelEndsAHungScanAndLeavesNoWorker)
{
    Vst3Fixtures::make (vst3Root, "Hang", Variant::hang);
    Vst3Fixtures::make (vst3Root, "Alpha", Variant::good);

    PluginScanner scanner;
    backend::ScanOutcome outcome { juce::Result::ok(), {} };

    ScanTestJob job ([&] (const auto& shouldCancel)
                     { outcome = scanner.scanProducts ({ productNamed ("Hang"), productNamed ("Alpha") }, rootsOf (vst3Root), {}, {}, shouldCancel); });

    // A count of one only proves that the worker process exists. The extra second of pumping gives
    // it time to get into the plug-in, and the check that follows shows that the scan really is
    // stuck before it is cancelled.
    ASSERT_TRUE (kestro::test::pumpUntil ([]
                                          { return Vst3Fixtures::countScanWorkers() == 1; },
                                          15000));
    kestro::test::pumpFor (1000);
    ASSERT_FALSE (job.isFinished());

    const auto cancelledAt = juce::Time::getMillisecondCounter();
    job.cancel();
    ASSERT_TRUE (job.waitUntilFinished (5000));
    // The wait above allows 5 seconds so that a slow cancel is reported here with its duration.
    // The unsigned subtraction stays right even if the millisecond counter wraps in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - cancelledAt, 2000u);

    EXPECT_EQ (outcome.first.getErrorMessage(), "Scan cancelled");
    EXPECT_TRUE ((bool) outcome.second["cancelled"]);
    // A cancelled scan carries a flag in place of results, so it can't be confused with a finished
    // scan that found nothing, which has both lists.
    EXPECT_FALSE (outcome.second.hasProperty ("results"));

    // The worker is stuck inside the plug-in; its watchdog ends it once the connection is gone.
    EXPECT_TRUE (kestro::test::pumpUntil ([]
                                          { return Vst3Fixtures::countScanWorkers() == 0; },
                                          15000));
}

TEST_F (PluginScannerTest, TargetedScanAfterInstallMergesIntoTheStoredScan)
{
    const auto alpha = Vst3Fixtures::make (vst3Root, "Alpha", Variant::good);
    Vst3Fixtures::make (vst3Root, "Beta", Variant::good);

    backend::StateStore store (sandbox.kind ("commonAppData").getChildFile ("state.kestro"));
    PluginScanner scanner;
    const auto products = std::vector { productNamed ("Alpha"), productNamed ("Beta"), productNamed ("Gamma") };

    backend::ScanOutcome first { juce::Result::ok(), {} }, targeted { juce::Result::ok(), {} };
    ScanTestJob job ([&] (const auto& shouldCancel)
                     { first = scanner.scanProducts (products, rootsOf (vst3Root), {}, {}, shouldCancel); });
    ASSERT_TRUE (job.waitUntilFinished (30000));
    ASSERT_TRUE (first.first.wasOk());
    // The stored scan is what the later merge builds on, so it has to be set before the targeted
    // one is merged.
    store.setLatestScan (first.second);

    // Gamma gets installed and Alpha updated; the install's scan looks at Gamma only.
    Vst3Fixtures::make (vst3Root, "Gamma", Variant::good);
    // Has to come after the first scan, whose fingerprint then holds the old size. The six added
    // bytes are what makes Alpha count as changed later.
    alpha.getChildFile ("Contents/x86_64-linux/Alpha.so").appendText ("update");

    ScanTestJob install ([&] (const auto& shouldCancel)
                         { targeted = scanner.scanTargeted (*products[2], rootsOf (vst3Root), {}, shouldCancel); });
    ASSERT_TRUE (install.waitUntilFinished (30000));
    ASSERT_TRUE (targeted.first.wasOk());
    EXPECT_EQ (pluginsOf (targeted.second), "Gamma@Kestro");
    EXPECT_EQ (products[2]->pluginDescription.name, "Gamma");

    // Copying a juce::var shares its object and doesn't duplicate it. The diff below therefore
    // also depends on the merge leaving the first scan's data as it was; otherwise Gamma would
    // already be in it.
    const auto before = first.second;
    store.mergeIntoLatestScan (targeted.second);
    // Alpha and Beta don't appear in the targeted scan and still have to survive the merge: a file
    // that wasn't looked at doesn't count as removed.
    EXPECT_EQ (pluginsOf (store.getLatestScan()), "Alpha@Kestro,Beta@Kestro,Gamma@Kestro");

    // A fresh product scan against the stored one sees the install and the update.
    backend::ScanOutcome again { juce::Result::ok(), {} };
    ScanTestJob rescan ([&] (const auto& shouldCancel)
                        { again = scanner.scanProducts (products, rootsOf (vst3Root), {}, {}, shouldCancel); });
    ASSERT_TRUE (rescan.waitUntilFinished (30000));

    // Each product falls into one group: Gamma is new, Alpha has another fingerprint, Beta is the
    // same as before and nothing is gone.
    const auto diff = backend::ScanDiffEngine::diff (before, again.second);
    EXPECT_EQ (diff["added"].size(), 1);
    EXPECT_EQ (diff["added"][0]["identity"]["name"].toString(), "Gamma");
    EXPECT_EQ (diff["changed"].size(), 1);
    // Entries are matched by format and full path joined with "|", not by plug-in name.
    EXPECT_EQ (diff["changed"][0]["key"].toString(), "vst3|" + alpha.getFullPathName());
    EXPECT_EQ (diff["unchanged"].size(), 1);
    EXPECT_EQ (diff["removed"].size(), 0);
}

TEST_F (PluginScannerTest, CancelEndsAHungFullScan)
{
    Vst3Fixtures::make (vst3Root, "Hang", Variant::hang);

    auto* settings = new juce::DynamicObject();
    settings->setProperty ("scanRoots", rootsOf (vst3Root));
    const juce::var settingsVar (settings);

    // With no wait at all the job is still inside the directory scanner when the cancel gives up
    // waiting: the scanner must outlive it all the same.
    for (const int cancelWaitMs : { PluginScanner::defaultCancelWaitMs, 0 })
    {
        SCOPED_TRACE ("cancel wait " + juce::String (cancelWaitMs));
        backend::scanning::ScanFolders::crashList().deleteFile(); // else the hung file is skipped as a crasher
        // Each round gets its own scanner, so nothing that the first one holds in memory can make
        // the second skip the hung file.
        PluginScanner scanner (cancelWaitMs);
        backend::ScanOutcome outcome { juce::Result::ok(), {} };
        ScanTestJob job ([&] (const auto& shouldCancel)
                         { outcome = scanner.fullScan (settingsVar, {}, {}, shouldCancel); });

        ASSERT_TRUE (kestro::test::pumpUntil ([]
                                              { return Vst3Fixtures::countScanWorkers() == 1; },
                                              15000));
        kestro::test::pumpFor (500);

        const auto cancelledAt = juce::Time::getMillisecondCounter();
        job.cancel();
        // The same limits apply to both waits: the job has to end promptly whether or not the
        // scanner was given time to wind down.
        ASSERT_TRUE (job.waitUntilFinished (5000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - cancelledAt, 2000u);
        EXPECT_EQ (outcome.first.getErrorMessage(), "Scan cancelled");
        EXPECT_FALSE (outcome.second.hasProperty ("results"));

        // Still inside the round, while the scanner exists, so the worker has to go away because
        // of the cancel and not because the scanner was destroyed.
        EXPECT_TRUE (kestro::test::pumpUntil ([]
                                              { return Vst3Fixtures::countScanWorkers() == 0; },
                                              15000));
    }
}
