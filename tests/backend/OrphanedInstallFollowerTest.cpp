/*
 * Checks how an install whose program ended midway is settled afterwards. Each row stores a job
 * record in the "installing" state with a run key, sets what the service says of that run, and
 * lets the follower decide between completed, failed and unknown. For a plug-in the stored scan is
 * the evidence when the service can't tell; for an expansion pack it is the receipt of its
 * installer or a location already stored. The results are read back from the record, the finished
 * event, the log and the disk.
 */
#include "backend/OrphanedInstallFollower.h"
#include "backend/StateIds.h"
#include "shared/InstallUtils.h"
#include "support/InstallJobHarness.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>

using backend::OrphanedInstallFollower;
using kestro::test::InstallJobHarness;
using kestro::test::jsonObject;
using Run = backend::installer::IPrivilegedInstallerService::InstallerRun;
namespace ids = backend::StateIds;

// The service answers unknown in each row, so the scan has to decide. A match needs the name, the
// maker and the version, and the run must have been the last one; otherwise the job ends as
// unknown, not as failed, since nothing shows that the install went wrong.
TEST (OrphanedInstallFollower, ARunTheServiceCantTellOfIsInstalledWhenTheScanShowsItsVersion)
{
    struct Case
    {
        const char* name;
        const char* scanned; // the version the stored scan lists the plug-in at; nullptr: not listed
        const char* vendor;
        const char* recorded; // the record's version; nullptr: a record without one
        // With more runs to come, an install is incomplete even when the scan already lists the
        // right version.
        bool runIsLast;
        bool installed;
    };

    // Versions are compared by value, not as text: "1.0" matches a recorded "1.0.0". A newer one,
    // such as 1.1.0, is no match either, because this run would not have put it there.
    const Case cases[] = {
        { "at its version", "1.0.0", "Kestro", "1.0.0", true, true },
        { "at its version written shorter", "1.0", "Kestro", "1.0.0", true, true },
        { "a record of before versions were kept, at the catalog's", "1.0.0", "Kestro", nullptr, true, true },
        { "an older version", "0.9.0", "Kestro", "1.0.0", true, false },
        { "a newer version", "1.1.0", "Kestro", "1.0.0", true, false },
        { "another maker's plug-in of that name", "1.0.0", "Other", "1.0.0", true, false },
        { "not listed", nullptr, "Kestro", "1.0.0", true, false },
        { "a run before the last", "1.0.0", "Kestro", "1.0.0", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstallJobHarness h;
        // The catalog's version, which stands in when the record has none, as in the row whose
        // recorded version is nullptr.
        h.product.version = "1.0.0";
        h.service->setRunState ({ Run::State::unknown, {} });

        juce::Array<juce::var> plugins;
        // For a plug-in that is not listed, the scan is still stored, with an empty list, so that
        // row tests a missing entry and not a missing scan.
        if (c.scanned != nullptr)
            plugins.add (jsonObject ({ { "format", "vst3" },
                                       { "path", "/plugins/FixtureSynth.vst3" },
                                       { "identity", jsonObject ({ { "name", "FixtureSynth" }, { "version", c.scanned }, { "vendor", c.vendor } }) } }));
        h.store.setLatestScan (jsonObject ({ { "results", jsonObject ({ { "plugins", plugins } }) } }));

        const auto installer = h.downloadFile ("Setup.exe");
        h.store.recordDownload (jsonObject ({ { "productId", h.product.id }, { "filePaths", juce::Array<juce::var> { installer.getFullPathName() } } }));

        // The record has to exist first, because the run key is built from its id: the id followed
        // by ".1".
        const auto jobId = h.addRecord ("install");
        auto fields = jsonObject ({ { "state", "installing" }, { "runKey", jobId + ".1" }, { "runIsLast", c.runIsLast } });
        if (c.recorded != nullptr)
            fields.getDynamicObject()->setProperty (ids::version, c.recorded);
        // The follower is handed the updated record returned here, with the run key and the
        // version in it, not the record as first added.
        const auto record = h.store.updateJob (jobId, fields);

        std::vector<OrphanedInstallFollower::Install> installs { { h.product, record, { installer } } };
        ASSERT_TRUE (h.run (new OrphanedInstallFollower (h.store, std::move (installs), h.installListener(), h.service, nullptr)));

        EXPECT_EQ (h.record (jobId)[ids::state].toString(), juce::String (c.installed ? "completed" : "unknown"));
        EXPECT_EQ (h.events.finishedResult().wasOk(), c.installed) << h.events.finishedResult().getErrorMessage();
        // After an unknown outcome the installer is kept, so the install can be tried again
        // without another download.
        EXPECT_EQ (installer.exists(), ! c.installed) << "the downloads go with an install that took";
        EXPECT_EQ (h.log.text().contains (backend::InstallTexts::outcomeUnknown), ! c.installed);
    }
}

// The service's answer alone never completes a pack here. With a receipt or a stored location the
// job completes, even if the service can't tell; without either, a run that ended is failed and an
// untold one stays unknown.
TEST (OrphanedInstallFollower, AnExpansionPacksRunSettlesByTheReceiptItsInstallerWrote)
{
    struct Case
    {
        const char* name;
        Run::State run;
        bool receiptWritten; // the installer's receipt is in the folder
        bool locationStored; // the ended program took the receipt and stored the location
        const char* state;
    };

    // The third row is a program that ended after taking the receipt but before closing the job:
    // no receipt is left, yet the stored location proves the install.
    const Case cases[] = {
        { "ended, its receipt there", Run::State::completed, true, false, "completed" },
        { "the service can't tell, its receipt there", Run::State::unknown, true, false, "completed" },
        { "ended, the receipt already taken", Run::State::completed, false, true, "completed" },
        { "ended without a receipt", Run::State::completed, false, false, "failed" },
        { "the service can't tell, no receipt", Run::State::unknown, false, false, "unknown" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstallJobHarness h;
        kestro::test::makeExpansionPack (h);
        h.service->setRunState ({ c.run, {} });

        const auto receipts = kestro::install::receiptsFolder();
        const auto content = h.sandbox.kind ("commonAppData").getChildFile ("Kestro/FixtureSynth/Content");
        ASSERT_TRUE (content.createDirectory() && content.getChildFile ("Deep Bass.zlq2").replaceWithText ("content"));

        // A receipt there before the run is someone else's: it stays.
        ASSERT_EQ (kestro::install::writeReceipt (receipts, h.sandbox.root().getChildFile ("elsewhere")), "");
        // Taken after the foreign receipt and before the pack's own. Were it taken later, the
        // pack's receipt would count as an old one and could not prove this run.
        const auto before = kestro::install::listReceiptNames (receipts);

        if (c.receiptWritten)
            ASSERT_EQ (kestro::install::writeReceipt (receipts, content), "");

        if (c.locationStored)
            h.store.setInstalledLocation (h.product.id, content.getFullPathName());

        const auto jobId = h.addRecord ("install");
        juce::Array<juce::var> names;
        for (const auto& name : before)
            names.add (name);
        // The names go into the record because the program that saw them has ended; the follower
        // can tell new receipts from old ones only by this list.
        const auto record = h.store.updateJob (jobId, jsonObject ({ { "state", "installing" }, { "runKey", jobId + ".1" }, { "runIsLast", true }, { "receiptsBefore", names } }));

        std::vector<OrphanedInstallFollower::Install> installs { { h.product, record, {} } };
        ASSERT_TRUE (h.run (new OrphanedInstallFollower (h.store, std::move (installs), h.installListener(), h.service, nullptr)));

        const bool installed = juce::String (c.state) == "completed";
        EXPECT_EQ (h.record (jobId)[ids::state].toString(), juce::String (c.state));
        EXPECT_EQ (h.events.finishedResult().wasOk(), installed) << h.events.finishedResult().getErrorMessage();
        // In the row with the location already stored, it has to survive; in the others that
        // complete, it comes from the receipt. A pack that did not complete has none.
        EXPECT_EQ (h.store.getInstalledLocation (h.product.id).getFullPathName(), installed ? content.getFullPathName() : juce::String());
        EXPECT_EQ (kestro::install::listReceiptNames (receipts), before) << "the pack's receipt is taken, no other";
    }
}
