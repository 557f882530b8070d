/*
 * Drives the expansion pack uninstall job through a table of outcomes and checks the error text,
 * the order of service calls, the job record and the stored location. The job builds the content
 * file's path from an install location and a download title, then asks the service to remove it
 * within a transaction. Each row sets up the product, the stored state and the service's answers
 * before the job runs, since the job reads them during its run.
 */
#include "backend/ExpansionPackUninstallJob.h"
#include "backend/StateIds.h"
#include "shared/ProductFolders.h"
#include "support/InstallJobHarness.h"

#include <gtest/gtest.h>

using backend::ExpansionPackUninstallJob;
using kestro::test::InstallJobHarness;
namespace ids = backend::StateIds;

TEST (ExpansionPackUninstallJob, OutcomeTable)
{
    struct Case
    {
        const char* name;
        juce::String downloadTitle; // none when empty
        juce::String productLocation; // the product's own record
        juce::String storedLocation; // kept in the state
        std::function<void (InstallJobHarness&)> script;
        juce::String resultText; // empty: ok
        juce::String contentFile; // expected first argument of the service call
        juce::String ops;
    };

    // ".zlq2" is appended to the title, not swapped for an extension: "Deep Bass v1.5" must give
    // "Deep Bass v1.5.zlq2", where replacing from the last full stop would give "Deep Bass
    // v1.zlq2". The product's own location goes before the stored one, so "/opt/packs" wins over
    // "/srv/packs". Without downloads there is no file to name, and the job succeeds without an
    // uninstall call. endTransaction is expected even when beginNewTransaction fails.
    const std::vector<Case> cases = {
        { "title with a full stop", "Deep Bass v1.5", {}, "/srv/packs", {}, {}, "/srv/packs/Deep Bass v1.5.zlq2", "beginNewTransaction uninstallExpansionPack endTransaction" },
        { "title without one", "Deep Bass", "/opt/packs", "/srv/packs", {}, {}, "/opt/packs/Deep Bass.zlq2", "beginNewTransaction uninstallExpansionPack endTransaction" },
        { "no download entries", {}, {}, "/srv/packs", {}, {}, {}, "beginNewTransaction endTransaction" },
        { "no location anywhere", "Deep Bass", {}, {}, {}, "No saved install location for this expansion. Contact support if you need help removing it.", {}, "beginNewTransaction endTransaction" },
        { "service refuses", "Deep Bass", {}, "/srv/packs", [] (InstallJobHarness& h)
          { h.service->script ("uninstallExpansionPack", { juce::Result::fail ("Failed to delete resource, most likely due to permissions.") }); },
          "Something went wrong while uninstalling. Please try again. If it keeps failing, contact support.",
          "/srv/packs/Deep Bass.zlq2",
          "beginNewTransaction uninstallExpansionPack endTransaction" },
        { "transaction cannot begin", "Deep Bass", {}, "/srv/packs", [] (InstallJobHarness& h)
          { h.placeServiceCopy(), h.service->script ("beginNewTransaction", { juce::Result::fail ("Failed to connect to Corvane service") }); },
          "Lost connection to the install helper. Restart the app and try again.",
          {},
          "beginNewTransaction endTransaction" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstallJobHarness h;
        // The category "Fixture Synth" leads to the patches folder for "FixtureSynth", without the
        // space, which is checked as the second argument of the call.
        h.product.categories = { "Sound Expansion Packs", "Fixture Synth" };
        h.product.installedLocation = c.productLocation;
        if (c.downloadTitle.isNotEmpty())
        {
            kestro::licensing::ProductDownload download;
            download.downloadTitle = c.downloadTitle;
            h.product.downloads.add (download);
        }
        if (c.storedLocation.isNotEmpty())
            h.store.setInstalledLocation (h.product.id, c.storedLocation);
        if (c.script)
            c.script (h);

        const auto jobId = h.addRecord ("uninstall");
        ASSERT_TRUE (h.run (new ExpansionPackUninstallJob (&h.store, h.product, jobId, h.uninstallListener(), h.service)));

        EXPECT_EQ (h.events.finishedResult().getErrorMessage(), c.resultText);
        EXPECT_EQ (h.service->opsText(), c.ops);

        if (c.contentFile.isNotEmpty())
        {
            const auto call = h.service->callsOf ("uninstallExpansionPack")[0];
            EXPECT_EQ (call.args[0], c.contentFile);
            EXPECT_EQ (call.args[1], kestro::install::patchesFolderFor ("FixtureSynth").getFullPathName());
        }

        const bool ok = c.resultText.isEmpty();
        EXPECT_EQ (h.record (jobId)[ids::state].toString(), ok ? "completed" : "failed");
        // Success clears the stored location; a failure keeps it, so a later attempt can still
        // find the pack. The || binds tighter than the ?:, so a row that stored nothing expects an
        // empty file either way: "service refuses" keeps "/srv/packs", "no location anywhere" has
        // none to keep.
        EXPECT_EQ (h.store.getInstalledLocation (h.product.id), ok || c.storedLocation.isEmpty() ? juce::File() : juce::File (c.storedLocation));
    }
}
