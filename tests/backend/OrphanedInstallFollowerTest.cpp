#include "backend/OrphanedInstallFollower.h"
#include "backend/StateIds.h"
#include "support/InstallJobHarness.h"
#include "support/SampleAccount.h"

#include <gtest/gtest.h>

using backend::OrphanedInstallFollower;
using kestro::test::InstallJobHarness;
using kestro::test::jsonObject;
using Run = backend::installer::IPrivilegedInstallerService::InstallerRun;
namespace ids = backend::StateIds;

TEST (OrphanedInstallFollower, ARunTheServiceCantTellOfIsInstalledWhenTheScanShowsItsVersion)
{
    struct Case
    {
        const char* name;
        const char* scanned; // the version the stored scan lists the plug-in at; nullptr: not listed
        const char* vendor;
        const char* recorded; // the record's version; nullptr: a record without one
        bool runIsLast;
        bool installed;
    };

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
        h.product.version = "1.0.0";
        h.service->setRunState ({ Run::State::unknown, {} });

        juce::Array<juce::var> plugins;
        if (c.scanned != nullptr)
            plugins.add (jsonObject ({ { "format", "vst3" },
                                       { "path", "/plugins/FixtureSynth.vst3" },
                                       { "identity", jsonObject ({ { "name", "FixtureSynth" }, { "version", c.scanned }, { "vendor", c.vendor } }) } }));
        h.store.setLatestScan (jsonObject ({ { "results", jsonObject ({ { "plugins", plugins } }) } }));

        const auto installer = h.downloadFile ("Setup.exe");
        h.store.recordDownload (jsonObject ({ { "productId", h.product.id }, { "filePaths", juce::Array<juce::var> { installer.getFullPathName() } } }));

        const auto jobId = h.addRecord ("install");
        auto fields = jsonObject ({ { "state", "installing" }, { "runKey", jobId + ".1" }, { "runIsLast", c.runIsLast } });
        if (c.recorded != nullptr)
            fields.getDynamicObject()->setProperty (ids::version, c.recorded);
        const auto record = h.store.updateJob (jobId, fields);

        std::vector<OrphanedInstallFollower::Install> installs { { h.product, record, { installer } } };
        ASSERT_TRUE (h.run (new OrphanedInstallFollower (h.store, std::move (installs), h.installListener(), h.service, nullptr)));

        EXPECT_EQ (h.record (jobId)[ids::state].toString(), juce::String (c.installed ? "completed" : "unknown"));
        EXPECT_EQ (h.events.finishedResult().wasOk(), c.installed) << h.events.finishedResult().getErrorMessage();
        EXPECT_EQ (installer.exists(), ! c.installed) << "the downloads go with an install that took";
        EXPECT_EQ (h.log.text().contains (backend::InstallTexts::outcomeUnknown), ! c.installed);
    }
}
