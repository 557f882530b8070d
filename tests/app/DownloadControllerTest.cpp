// Downloading a product's files as a backend job from the loopback account
// server: progress ticks, the outcome, cancel, failures, and file names that
// try to leave the download folder.

#include "app/DownloadRecords.h"
#include "backend/StateIds.h"
#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::FakeAccountServer;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;

namespace
{
// Keeps what the controller reports as plain strings and timed ticks, so a test compares text such
// as "ok 901" and can check the order of the two kinds of callback.
struct DownloadEvents : DownloadController::Listener
{
    void onDownloadSucceeded (const kestro::licensing::ProductModel& p) override
    {
        outcomes.add ("ok " + juce::String (p.id));
    }
    void onDownloadFailed (const kestro::licensing::ProductModel& p,
                           const backend::JobOutcome& outcome) override
    {
        // The prefix comes from the outcome and the rest is the job's own message, so a cancelled
        // download 902 reads "cancelled 902: " followed by its text.
        outcomes.add ((outcome.wasCancelled() ? "cancelled " : "failed ") + juce::String (p.id) + ": " + outcome.message);
    }
    void onDownloadProgress (int productId) override
    {
        // The number of outcomes heard so far is stored with the tick. A tick that came after the
        // outcome would carry 1 instead of 0, which is how the progress test detects it.
        ticks.push_back ({ productId, juce::Time::getMillisecondCounterHiRes(), (int) outcomes.size() });
    }

    struct Tick
    {
        int productId;
        double atMs;
        int outcomesBefore;
    };

    juce::StringArray outcomes;
    std::vector<Tick> ticks;
};

// Fills a buffer with a repeatable pattern instead of random data: index 0 gives 0, index 1 gives
// 131, index 2 gives 262 % 251 = 11. The pattern starts again after 251 bytes.
std::string generated (size_t size)
{
    std::string bytes (size, '\0');

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131) % 251);

    return bytes;
}

/** A product with one Windows download of the given server file name. */
kestro::licensing::ProductModel productWithFile (int id,
                                                 const juce::String& fileName)
{
    // The entry's system, category and file name are what the tests vary or rely on. The file name
    // lives only in this model; the account listing made by listProduct doesn't carry one.
    kestro::licensing::ProductModel product;
    product.id = id;
    product.title = "Test Product " + juce::String (id);
    product.categories = { "Instruments" };
    kestro::licensing::ProductDownload download;
    download.downloadTitle = "Test Installer";
    download.operatingSystem = "windows";
    download.downloadCategory = "primary";
    download.s3Filename = fileName;
    product.downloads.add (download);
    return product;
}

class Downloads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (app.start().wasOk());
        app.downloads->addListener (&events);
        folder = app.settings.getDownloadDirectory();
        ASSERT_TRUE (folder.isDirectory());

        // Any download link points at one file the test serves.
        app.server.setDownloadUrlMaker (
            [this] (const juce::var&, const juce::var&)
            {
                // The link's last part is the same for all products, so a file saved as "evil.exe"
                // or "Served.zip" must have got its name from the product model and not from this
                // address.
                return app.server.baseUrl() + "/files/served.zip?sig=x";
            });
    }

    // The events member is declared after the app and so is destroyed before it. Removing the
    // listener here keeps the controller from holding a pointer to a dead object while the app
    // shuts down.
    void TearDown() override { app.downloads->removeListener (&events); }

    /** The product as the account lists it, for the fetch of its download links.
   */
    void listProduct (const kestro::licensing::ProductModel& product)
    {
        // Builds a fresh account holding just this product and hands it to the server. A test that
        // loops over products calls this again before each download.
        auto account =
            kestro::test::DemoCatalog::makeAccount (app.server.baseUrl(), {});
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", product.id);
        o->setProperty ("title", product.title);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("download_title", "Test Installer");
        entry->setProperty ("operation_system", "windows");
        entry->setProperty ("download_category", "primary");
        o->setProperty ("download_data", juce::Array<juce::var> { juce::var (entry) });
        // The var takes a counted reference to the raw object, as the one around the entry does,
        // so neither needs a delete.
        account.products.append (juce::var (o));
        app.server.addAccount (account);
    }

    // The harness gets a factory that makes the fake installer service, so the app under test is
    // built without the real privileged one.
    AppHarness app { []
                     {
                         return std::make_shared<kestro::test::FakePrivilegedInstallerService>();
                     } };
    DownloadEvents events;
    juce::File folder;
};
} // namespace

TEST_F (Downloads, ProgressTicksWhileBytesArriveAndStopAfter)
{
    const auto product = productWithFile (901, "Served.zip");
    listProduct (product);
    // 240 KiB sent at 240 KiB a second makes the transfer last about a second, long enough for a
    // run of ticks to be measured.
    app.server.addStatic ("/files/served.zip", FakeAccountServer::Reply::bytes (200, generated (240 * 1024)).withThrottle (240 * 1024));

    app.downloads->startDownload (product);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.outcomes.isEmpty(); },
                            15000));
    // Keeps the message loop turning after the outcome, so a timer that was left running would get
    // the chance to add a late tick.
    pumpFor (300);

    EXPECT_EQ (events.outcomes.joinIntoString ("|"), "ok 901");
    ASSERT_GE (events.ticks.size(), 5u)
        << "a one-second download ticks about thirty times";

    for (const auto& tick : events.ticks)
    {
        EXPECT_EQ (tick.productId, 901);
        EXPECT_EQ (tick.outcomesBefore, 0) << "no tick after the outcome";
    }

    // A late message loop may bring two ticks close together; on average they come every 33 ms.
    const auto span = events.ticks.back().atMs - events.ticks.front().atMs;
    // There is one interval fewer than there are ticks: 31 ticks over 990 ms give 990 / 30 = 33
    // ms. The assertion of at least five ticks above keeps the divisor from being zero.
    EXPECT_GE (span / (double) (events.ticks.size() - 1), 30.0) << events.ticks.size() << " ticks in " << span << " ms";

    EXPECT_TRUE (folder.getChildFile ("Served.zip").existsAsFile());
    EXPECT_TRUE (findCompletedDownload (app.facade->getState(), 901).isObject());

    // Downloaded already: told at once, without a job.
    events.outcomes.clear();
    // No pumping follows this call, so the outcome has to be reported before startDownload
    // returns.
    app.downloads->startDownload (product);
    EXPECT_EQ (events.outcomes.joinIntoString ("|"), "ok 901");
}

TEST_F (Downloads, ACancelIsReportedAsACancelAndAServerFailureAsAFailure)
{
    const auto product = productWithFile (902, "Served.zip");
    listProduct (product);

    // 4 MiB at 256 KiB a second would take 16 seconds, so the cancel below lands in the middle of
    // the transfer and not after its end.
    app.server.addStatic ("/files/served.zip", FakeAccountServer::Reply::bytes (200, generated (4 * 1024 * 1024)).withThrottle (256 * 1024));
    app.downloads->startDownload (product);
    // The first tick shows that the job is under way; cancelling earlier could test a job that
    // hasn't begun.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.ticks.empty(); },
                            10000));
    EXPECT_TRUE (app.facade->cancelProductJobs (product));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.outcomes.isEmpty(); },
                            10000));
    EXPECT_TRUE (events.outcomes[0].startsWith ("cancelled 902: "))
        << events.outcomes[0];

    events.outcomes.clear();
    // Serves an error at the address that had the file, so the same product can be started again
    // and now fails on the server's side. The cancelled run must not have left a record that
    // counts as downloaded.
    app.server.addStatic ("/files/served.zip", FakeAccountServer::Reply::text (500, "<html>oops</html>"));
    app.downloads->startDownload (product);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.outcomes.isEmpty(); },
                            10000));
    EXPECT_TRUE (events.outcomes[0].startsWith ("failed 902: "))
        << events.outcomes[0];

    // The newest job is the last element of the history, so the failed run is read from the end,
    // after the cancelled one.
    const auto history =
        app.facade->getState()[backend::StateIds::jobs]["history"];
    ASSERT_TRUE (history.isArray());
    const auto last = history[history.size() - 1];
    EXPECT_EQ (last["type"].toString(), "download");
    EXPECT_EQ (last["state"].toString(), "failed");
    EXPECT_FALSE (folder.getChildFile ("Served.zip").exists())
        << "a failed download leaves no file";
}

TEST_F (Downloads, ServerFileNamesNeverLeaveTheDownloadFolder)
{
    app.server.addStatic ("/files/served.zip",
                          FakeAccountServer::Reply::bytes (200, "installer bytes"));
    // Takes the number of entries directly beside the download folder before any case runs. The
    // search isn't recursive, so files saved inside the folder don't change the count, while one
    // that climbed a level would.
    const auto outside = folder.getParentDirectory();
    const auto before =
        outside.findChildFiles (juce::File::findFilesAndDirectories, false).size();

    struct Case
    {
        const char* serverName;
        const char* savedAs; // inside the download folder; empty: refused
    };

    // Both kinds of slash count as separators and only the last part of the name is kept, so
    // "..\\win.exe" becomes "win.exe". A control character inside that last part has the whole
    // name refused.
    const Case cases[] = {
        { "../evil.exe", "evil.exe" },
        { "../../../../tmp/evil2.exe", "evil2.exe" },
        { "/abs/x.exe", "x.exe" },
        { "..\\win.exe", "win.exe" },
        { "bad\x01name.exe", "" },
    };

    int id = 910;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.serverName);
        // Each case gets its own id, 911 to 915. With a shared id, the record of the first
        // finished download could answer for the later ones without a job.
        const auto product = productWithFile (++id, c.serverName);
        listProduct (product);
        events.outcomes.clear();

        app.downloads->startDownload (product);
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! events.outcomes.isEmpty(); },
                                10000));

        if (juce::String (c.savedAs).isEmpty())
        {
            EXPECT_EQ (events.outcomes[0], "failed " + juce::String (id) + ": " + DownloadController::badFileNameText);
        }
        else
        {
            EXPECT_EQ (events.outcomes[0], "ok " + juce::String (id));
            EXPECT_TRUE (folder.getChildFile (c.savedAs).existsAsFile());
        }
    }

    EXPECT_EQ (
        outside.findChildFiles (juce::File::findFilesAndDirectories, false).size(),
        before);
    // These are the places the absolute name and the deep climb would have reached if the server's
    // path had been followed.
    EXPECT_FALSE (juce::File ("/abs").exists());
    EXPECT_FALSE (juce::File ("/tmp/evil2.exe").exists());
}

TEST_F (Downloads, NothingToDownloadIsAFailureToldLater)
{
    struct Case
    {
        const char* name;
        kestro::licensing::ProductModel product;
        const char* text;
    };

    // Same kind of product as the others, but its one entry is for another system, so the file
    // name is acceptable and the system alone rules it out.
    auto macOnly = productWithFile (930, "Setup.exe");
    macOnly.downloads.getReference (0).operatingSystem = "mac";

    // The match on the file extension is case-sensitive, so "X.EXE" counts as nothing to download.
    // The last product is default-made and has no entries at all.
    const Case cases[] = {
        { "only an upper-case .EXE", productWithFile (931, "X.EXE"), DownloadController::noDownloadText },
        { "only another system", macOnly, DownloadController::noDownloadText },
        { "no entries", kestro::licensing::ProductModel {}, DownloadController::noDownloadText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        events.outcomes.clear();
        app.downloads->startDownload (c.product);
        // Checked before the loop turns, so a failure reported from inside startDownload would be
        // caught here.
        EXPECT_TRUE (events.outcomes.isEmpty())
            << "told on a later pass of the message loop";
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! events.outcomes.isEmpty(); }));
        EXPECT_EQ (events.outcomes[0],
                   "failed " + juce::String (c.product.id) + ": " + c.text);
    }

    // A stored download folder that can't be used (not absolute) is not appended
    // to.
    app.settings.getTree().setProperty (
        kestro::gui::SettingsIds::downloadDirectory, "relative/folder", nullptr);
    events.outcomes.clear();
    // This product has a usable Windows entry, so the failure can come only from the folder. The
    // bad value is written straight into the settings tree above.
    app.downloads->startDownload (productWithFile (932, "Setup.exe"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! events.outcomes.isEmpty(); }));
    EXPECT_EQ (events.outcomes[0],
               "failed 932: " + juce::String (DownloadController::noFolderText));
}
