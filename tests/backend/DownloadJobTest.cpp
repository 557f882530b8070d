/*
 * Runs download jobs over HTTP against a fake account server and checks what they leave behind. A
 * test starts a job, pumps the message loop until the listener hears of the end, then looks at the
 * listener's events, the store's records and the download folder. The job works on its own thread
 * meanwhile, so the store is read through snapshots or under its lock, and the downloader has to
 * live until the job is done. Server replies can be replaced per file to make a transfer slow,
 * missing or cut short. The last tests need no job: they check how links are matched to files and
 * how target names are made.
 */
#include "backend/DownloadJob.h"

#include "account/ApiClient.h"
#include "backend/DiagnosticsLog.h"
#include "backend/HttpUrlDownloader.h"
#include "backend/JobManager.h"
#include "backend/JobRecord.h"
#include "backend/LeftoverWork.h"
#include "backend/StateStore.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"
#include "support/StateStoreAccess.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <mutex>

using backend::DownloadJob;
using backend::ResourceToDownload;
using kestro::licensing::ProductModel;
using Reply = kestro::test::FakeAccountServer::Reply;

namespace
{
constexpr int productId = 501;

// Fills a template that already has the nested s3_data object. A var shares its DynamicObject, so
// setting the file name through entry["s3_data"] changes the entry itself and not a copy.
juce::var downloadEntry (const juce::String& title, const juce::String& os, const juce::String& category, const juce::String& file)
{
    auto entry = juce::JSON::parse (R"({"download_title": "", "operation_system": "", "download_category": "", "s3_data": {"filename": ""}})");
    entry.getDynamicObject()->setProperty ("download_title", title);
    entry.getDynamicObject()->setProperty ("operation_system", os);
    entry.getDynamicObject()->setProperty ("download_category", category);
    entry["s3_data"].getDynamicObject()->setProperty ("filename", file);
    return entry;
}

// Repeats the name until the text has at least 120000 bytes, so each file has content of its own
// and a mix-up shows. "Delta_Setup.zip;" has 16 characters and is repeated 7500 times.
std::string contentFor (const juce::String& name)
{
    std::string s;
    while (s.size() < 120000)
        s += name.toStdString() + ";";
    return s;
}

// Keeps the job's notices as short texts in the order they came. The fields have no lock: notices
// are expected on the message thread, where the tests also read them while pumping.
struct Recorder final : DownloadJob::Listener
{
    void onDownloadStarted (const juce::String& jobId, const ProductModel& product, const juce::String& detail) override
    {
        // The word "detail" is added only when a detail came, so a plain "started Delta Keys" in a
        // test also proves that there was none.
        events.add ("started " + product.title + (detail.isEmpty() ? "" : " detail"));
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        juce::ignoreUnused (jobId);
    }

    void onDownloadFinished (const juce::String& jobId, const ProductModel& product, const backend::JobOutcome& outcome) override
    {
        events.add ("finished " + (outcome.wasOk() ? juce::String ("ok") : (outcome.wasCancelled() ? "cancelled: " : "failed: ") + outcome.message));
        // Set after the event is added, so a test that waits for the flag finds the final event in
        // the list.
        finished = true;
        juce::ignoreUnused (jobId, product);
    }

    juce::StringArray events;
    bool finished = false;
};

/** Passes every call on to the real downloader and notes the job's progress as each file starts. */
struct ObservingDownloader final : backend::UrlDownloader
{
    // With an empty id no record matches and no progress is noted; tests that don't look at the
    // progress leave it so.
    ObservingDownloader (backend::StateStore& s, juce::String id) : store (s), jobId (std::move (id)) {}

    backend::UrlDownloadResult downloadSync (const juce::String& url, const juce::File& target, ProgressCallback progress, CancelCallback cancel) override
    {
        {
            // Held over the query and the reads, as the records belong to a store that other
            // threads use too.
            const juce::ScopedLock sl (backend::StateStoreAccess::lock (store));
            for (const auto& job : store.getActiveJobsForProduct (productId))
                if (job["jobId"].toString() == jobId)
                    progressAtFileStart.add ((double) job["progress"]);
        }

        // Counted before the transfer begins, so a value of 2 means that the second file has been
        // started, not that it is complete.
        ++filesStarted;
        return real.downloadSync (url, target, std::move (progress), std::move (cancel));
    }

    backend::StateStore& store;
    juce::String jobId;
    backend::HttpUrlDownloader real { 2000 };
    // Written on the job's thread without a lock, so it may be read only once the job has
    // finished. The counter below is atomic because tests poll it during the job.
    juce::Array<double> progressAtFileStart;
    std::atomic<int> filesStarted { 0 };
};

/** One product with three Windows files and a mac file on the account server, a state store
    and a job manager in a sandbox. */
struct DownloadFixture : ::testing::Test
{
    // Gives the same product to the server's account and to the local model, so the links the
    // server hands out match the files the job asks for. The mac entry stands between the Windows
    // ones, which makes a filter that merely takes the first entries fail.
    DownloadFixture()
    {
        auto account = kestro::test::makeSampleAccount();
        auto product = kestro::test::makeProduct (productId, "Delta Keys", { "Instruments" }, { "KEY" });
        product.getDynamicObject()->setProperty ("download_data",
                                                 juce::Array<juce::var> { downloadEntry ("Delta Installer", "windows", "primary", "Delta_Setup.zip"),
                                                                          downloadEntry ("Delta Installer", "mac", "primary", "Delta.pkg"),
                                                                          downloadEntry ("Delta Samples", "windows", "samples", "Delta Samples.zip"),
                                                                          downloadEntry ("Delta Manual", "windows", "manual", "Delta Manual.pdf") });
        account.products.append (product);
        server.addAccount (account);
        model.fromVar (product);

        // Answers each file request by the last part of its path: the override for that name if
        // there is one, else the standard content. The lock is needed because a test may add an
        // override while the server is running.
        server.route ("GET", "/files/", [this] (const kestro::test::FakeAccountServer::Request& r)
                      {
                const auto name = r.path.fromLastOccurrenceOf ("/", false, false);
                const std::lock_guard<std::mutex> sl (lock);
                if (const auto it = overrides.find (name); it != overrides.end())
                    return it->second;
                return Reply::bytes (200, contentFor (name)); });

        juce::String username = account.username;
        api = std::make_unique<kestro::licensing::ApiClient> (kestro::licensing::ApiClient::Options { server.baseUrl(), 2000 });
        // A token issued by the server itself takes the place of a sign-in.
        api->setAccessToken (server.issueTokens (username)["token"].toString());
    }

    ~DownloadFixture() override
    {
        jobs.reset(); // before the store and the downloader the jobs use
        // Runs after every test of the fixture, including those that never started logging.
        backend::shutdownDiagnosticsLogging();
    }

    /** The Windows files of the product, each to a new file in the download folder. */
    juce::Array<ResourceToDownload> windowsResources() const
    {
        juce::Array<ResourceToDownload> list;
        // The targets keep the order of the product's downloads. The tests count on it when they
        // speak of the first, second or third file.
        for (const auto& d : model.downloads)
            if (d.operatingSystem == "windows")
                list.add ({ d.downloadTitle, d.operatingSystem, d.downloadCategory, backend::downloadTargetFor (downloads, d.s3Filename) });
        return list;
    }

    // Records a job in the store, starts it and returns its id. Without a fetch function the links
    // come from the account server. The downloader is usually a local of the test, so the test
    // must wait for the job's end before it returns; the listener may go earlier, as
    // ADeadListenerIsIgnored shows.
    juce::String startJob (Recorder* listener, backend::UrlDownloader* downloader, DownloadJob::FetchDownloadResponse fetch = {})
    {
        auto record = backend::createJobRecord ("download", productId, model.title);
        // Comes before addJob, because the job may start at once and its record has to be there by
        // then.
        store.addActiveJob (record);
        const auto id = record["jobId"].toString();

        if (fetch == nullptr)
            fetch = [this]
            { return api->fetchS3Resource (juce::String (productId)); };

        jobs->addJob (new DownloadJob (&store, model, windowsResources(), id, listener, fetch, downloader));
        return id;
    }

    juce::var historyRecord (const juce::String& id) const
    {
        // A copy taken under the lock: the job thread may be moving records meanwhile.
        const auto history = store.snapshot()["jobs"]["history"];

        for (const auto& r : *history.getArray())
            if (r["jobId"].toString() == id)
                return r;
        // A void var means that the job has not reached the history, so isObject() on the result
        // can serve as a test for its end.
        return {};
    }

    // Replaces any earlier reply for the name. It counts for requests made from now on, so tests
    // call it before they start the job concerned.
    void overrideFile (const juce::String& name, const Reply& reply)
    {
        const std::lock_guard<std::mutex> sl (lock);
        overrides[name] = reply;
    }

    // Lists files of any name, partial ones included, so an empty result proves that no unfinished
    // file was left either.
    juce::Array<juce::File> downloadedFiles() const
    {
        return downloads.findChildFiles (juce::File::findFiles, false);
    }

    // Declared first, so it is built before the members that take their paths from it and
    // destroyed after them.
    kestro::test::Sandbox sandbox;
    kestro::test::FakeAccountServer server;
    std::unique_ptr<kestro::licensing::ApiClient> api;
    ProductModel model;
    juce::File downloads { sandbox.root().getChildFile ("home/Downloads") };
    backend::StateStore store { sandbox.root().getChildFile ("commonAppData/Kestro/Kestro Installer/state.kestro") };
    std::unique_ptr<backend::JobManager> jobs { std::make_unique<backend::JobManager>() };
    // Guards overrides, which the test writes and the server's file route reads.
    std::mutex lock;
    std::map<juce::String, Reply> overrides;
};
} // namespace

TEST_F (DownloadFixture, DownloadsTheWindowsFilesAndRecordsThem)
{
    Recorder listener;
    ObservingDownloader downloader (store, {});
    auto record = backend::createJobRecord ("download", productId, model.title);
    store.addActiveJob (record);
    const auto id = record["jobId"].toString();
    // The id must be set before the job is added, or the job's thread could start a file while it
    // is still empty. That is why startJob, which returns the id only after adding the job, is not
    // used here.
    downloader.jobId = id;
    jobs->addJob (new DownloadJob (
        &store, model, windowsResources(), id, &listener, [this]
        { return api->fetchS3Resource (juce::String (productId)); },
        &downloader));

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return listener.finished; }));
    EXPECT_EQ (listener.events.joinIntoString ("|"), "started Delta Keys|finished ok");

    ASSERT_EQ (downloader.progressAtFileStart.size(), 3);
    // Each of the three files counts for a third: 0/3, 1/3 and 2/3 give 0, 33.33 and 66.67. If the
    // mac file were counted, the second would start at 25.
    EXPECT_NEAR (downloader.progressAtFileStart[0], 0.0, 0.01);
    EXPECT_NEAR (downloader.progressAtFileStart[1], 33.33, 0.01);
    EXPECT_NEAR (downloader.progressAtFileStart[2], 66.67, 0.01);

    const auto finished = historyRecord (id);
    EXPECT_EQ (finished["state"].toString(), "completed");
    EXPECT_NEAR ((double) finished["progress"], 100.0, 0.001);

    const auto entry = store.snapshot()["downloads"][0];
    EXPECT_EQ (entry["jobId"].toString(), id);
    EXPECT_EQ ((int) entry["productId"], productId);

    // The recorded paths must be in the product's order, not merely be the same set.
    juce::StringArray expectedPaths;
    for (const auto& name : { "Delta_Setup.zip", "Delta Samples.zip", "Delta Manual.pdf" })
        expectedPaths.add (downloads.getChildFile (name).getFullPathName());

    juce::StringArray paths;
    for (const auto& p : *entry["filePaths"].getArray())
        paths.add (p.toString());

    EXPECT_EQ (paths, expectedPaths);

    // Compared inside EXPECT_TRUE, so a mismatch prints the path and not 120000 characters of
    // content.
    for (const auto& p : paths)
        EXPECT_TRUE (juce::File (p).loadFileAsString().toStdString() == contentFor (juce::File (p).getFileName())) << p;

    EXPECT_EQ (downloadedFiles().size(), 3) << "the mac file is not fetched";
}

TEST_F (DownloadFixture, CancelDuringTheSecondFileDeletesTheFirst)
{
    // Slowed down so that the second file is still arriving when the cancel comes.
    overrideFile ("Delta Samples.zip", Reply::bytes (200, contentFor ("slow")).withThrottle (20000));
    backend::initialiseDiagnosticsLogging();

    Recorder listener;
    ObservingDownloader downloader (store, {});
    const auto id = startJob (&listener, &downloader);

    // The second file starts at 33.33, so a progress above 34 shows that part of it has arrived
    // and that the first one is complete.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return downloader.filesStarted == 2 && (double) store.snapshot()["jobs"]["active"][0]["progress"] > 34.0; }));
    EXPECT_TRUE (jobs->cancelJob (id));

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return listener.finished; }));
    EXPECT_EQ (listener.events.joinIntoString ("|"), "started Delta Keys|finished cancelled: Download cancelled");
    // Still 2: the manual, which would have been the third file, is never asked for after the
    // cancel.
    EXPECT_EQ (downloader.filesStarted, 2);
    EXPECT_TRUE (downloadedFiles().isEmpty()) << "the complete first file is deleted too";

    const auto cancelled = historyRecord (id);
    EXPECT_EQ (cancelled["state"].toString(), "cancelled");
    // The history has a fuller text than the "Download cancelled" given to the listener.
    EXPECT_EQ (cancelled["error"].toString(), "Download cancelled by user.");
    EXPECT_EQ (store.snapshot()["downloads"].size(), 0);
    // Logging is on in this test just for this check: a cancel must not be recorded as a failure.
    EXPECT_FALSE (backend::getLogsFolder().getChildFile ("Kestro Installer.log").loadFileAsString().contains ("[FAILURE]"));
}

TEST_F (DownloadFixture, AFileArrivesUnderItsPartialNameOwnedByTheJob)
{
    overrideFile ("Delta Samples.zip", Reply::bytes (200, contentFor ("slow")).withThrottle (20000));

    Recorder listener;
    ObservingDownloader downloader (store, {});
    const auto id = startJob (&listener, &downloader);
    // The suffix goes after the whole name, extension included, so the partial file lies beside
    // its final name in the same folder.
    const auto partial = downloads.getChildFile ("Delta Samples.zip" + backend::LeftoverWork::partialSuffix);

    // Waits for the file as well as the count, since the count rises before the downloader is
    // called and so before the file exists.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return downloader.filesStarted == 2 && partial.existsAsFile(); }));

    // A program killed now leaves no file that looks complete, and the start-up clean-up of
    // another program leaves a running job's file alone.
    EXPECT_FALSE (downloads.getChildFile ("Delta Samples.zip").exists());
    EXPECT_TRUE (downloads.getChildFile ("Delta_Setup.zip").existsAsFile()) << "a complete file has its own name";
    // An empty result means that nothing was removed, although the partial file lies in the very
    // folder that is searched.
    EXPECT_TRUE (backend::LeftoverWork::removeUnowned ({ downloads }).isEmpty());
    EXPECT_TRUE (partial.existsAsFile());

    EXPECT_TRUE (jobs->cancelJob (id));
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return listener.finished; }));
    // The cancel removes the partial file as well as the complete first one.
    EXPECT_TRUE (downloadedFiles().isEmpty());
}

TEST_F (DownloadFixture, CancelDuringTheLinkRequestIsACancel)
{
    // Set by the route and polled by the test, hence atomic. It shows that the request has reached
    // the server, so the cancel can't come before it.
    std::atomic<bool> asked { false };
    server.route ("POST", "/wp-json/custom-api/v1/fetch-s3-resource", [&asked] (const kestro::test::FakeAccountServer::Request&)
                  {
        asked = true;
        // The delay keeps the job waiting for its links, so the cancel arrives before any file has
        // been started.
        return Reply::json (200, juce::var()).withDelay (20000); });
    backend::initialiseDiagnosticsLogging();

    Recorder listener;
    backend::HttpUrlDownloader downloader (2000);
    const auto id = startJob (&listener, &downloader);

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return asked.load(); }));
    EXPECT_TRUE (jobs->cancelJob (id));

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return listener.finished; }));
    // Must read just like a cancel during a transfer, and not like a failed link request.
    EXPECT_EQ (listener.events.joinIntoString ("|"), "started Delta Keys|finished cancelled: Download cancelled");
    EXPECT_EQ (historyRecord (id)["state"].toString(), "cancelled");
    EXPECT_TRUE (downloadedFiles().isEmpty());
    EXPECT_FALSE (backend::getLogsFolder().getChildFile ("Kestro Installer.log").loadFileAsString().contains ("[FAILURE]"));
}

TEST_F (DownloadFixture, AFailedFileIsReportedAndLeavesNothing)
{
    // The manual is the last of the three files, so the two before it are complete when the 404
    // comes and have to be deleted with it.
    overrideFile ("Delta Manual.pdf", Reply::text (404, "gone"));
    backend::initialiseDiagnosticsLogging();

    Recorder listener;
    backend::HttpUrlDownloader downloader (2000);
    const auto id = startJob (&listener, &downloader);

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return listener.finished; }));
    // Event 0 is the start, so event 1 is the end. The listener gets the general text; the HTTP
    // status appears only in the log's detail line below.
    EXPECT_EQ (listener.events[1], "finished failed: " + DownloadJob::failureText);
    EXPECT_TRUE (downloadedFiles().isEmpty());

    const auto failed = historyRecord (id);
    EXPECT_EQ (failed["state"].toString(), "failed");
    EXPECT_EQ (failed["error"].toString(), DownloadJob::failureText);

    const auto log = backend::getLogsFolder().getChildFile ("Kestro Installer.log").loadFileAsString();
    EXPECT_TRUE (log.contains (" kind=download product=Delta Keys jobId=" + id + "\r\ncustomer=" + DownloadJob::failureText
                               + "\r\ndetail=Download failed with HTTP status 404.\r\n"))
        << log;
}

TEST_F (DownloadFixture, ASecondDownloadNeverTouchesTheFirstOnesFiles)
{
    Recorder first, second, third;
    backend::HttpUrlDownloader downloader (2000);

    const auto firstId = startJob (&first, &downloader);
    // The first job has to be over before the second starts, so that its files are in place and
    // their names taken.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return first.finished; }));

    // Same targets again: the new job takes its own names and replaces the state's record.
    const auto secondId = startJob (&second, &downloader);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return second.finished; }));
    EXPECT_EQ (second.events[1], "finished ok");

    const auto list = store.snapshot()["downloads"];
    // One record, not two: the second download took the place of the first one's record for this
    // product, though the first one's files stay on disk.
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["jobId"].toString(), secondId);
    EXPECT_EQ (list[0]["filePaths"][0].toString(), downloads.getChildFile ("Delta_Setup (2).zip").getFullPathName());

    // A third that fails deletes only what it created.
    overrideFile ("Delta Samples.zip", Reply::bytes (200, contentFor ("x")).withCutAfter (1000));
    // Its first file arrives whole and the second breaks off after 1000 bytes, so there is both a
    // complete and an unfinished file to clean up.
    startJob (&third, &downloader);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return third.finished; }));
    EXPECT_EQ (third.events[1], "finished failed: " + DownloadJob::failureText);

    // Three files from each of the first two jobs; the third adds none and takes none away.
    EXPECT_EQ (downloadedFiles().size(), 6);
    EXPECT_TRUE (downloads.getChildFile ("Delta_Setup.zip").loadFileAsString().toStdString() == contentFor ("Delta_Setup.zip"));
    EXPECT_FALSE (downloads.getChildFile ("Delta_Setup (3).zip").exists());
    juce::ignoreUnused (firstId);
}

// The listener is destroyed right after the start. Notices are delivered on the message thread,
// which is busy with this test until it pumps, so none can have arrived before. The job must still
// finish and record its result.
TEST_F (DownloadFixture, ADeadListenerIsIgnored)
{
    backend::HttpUrlDownloader downloader (2000);
    auto listener = std::make_unique<Recorder>();
    const auto id = startJob (listener.get(), &downloader);
    listener.reset(); // gone before any notice is delivered

    // With no listener left to tell of the end, the store's history is polled instead.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return historyRecord (id).isObject(); }));
    // Pumps a little longer, so that a notice still queued when the record appeared is delivered
    // too and would show if it touched the dead listener.
    kestro::test::pumpFor (50);
    EXPECT_EQ (historyRecord (id)["state"].toString(), "completed");
}

TEST (DownloadJobResolution, MatchesResourcesToTheResponse)
{
    // Title A comes twice and differs only in its category, with the wrong one first, so matching
    // by title and system alone would give u-other.
    const auto response = juce::JSON::parse (R"({"download_data": [
        {"download_title": "A", "operation_system": "windows", "download_category": "other", "download_url": "u-other"},
        {"download_title": "A", "operation_system": "windows", "download_category": "primary", "download_url": "u-primary"},
        {"download_title": "B", "operation_system": "windows", "download_category": "primary", "download_url": ""}]})");

    const ResourceToDownload a { "A", "windows", "primary", juce::File ("/tmp/a") };
    const ResourceToDownload b { "B", "windows", "primary", juce::File ("/tmp/b") };
    const ResourceToDownload missing { "C", "windows", "primary", juce::File ("/tmp/c") };

    struct Case
    {
        const char* name;
        juce::var response;
        juce::Array<ResourceToDownload> resources;
        const char* error;
        juce::StringArray urls;
    };

    // Asking for A twice gives u-primary twice, so an entry can serve several resources. Either
    // flag being false counts as a failure, even beside "ok": true. A failure's message is
    // trimmed, and a blank one gives way to the standard text. An empty request with an empty list
    // succeeds with no links.
    const Case cases[] = {
        { "category must match too; entries are not consumed", response, { a, a }, "", { "u-primary", "u-primary" } },
        { "empty URL", response, { a, b }, "Signed download is missing a Download URL.", {} },
        { "no match", response, { missing }, "No Download URL matched C.", {} },
        { "failure with blank message", juce::JSON::parse (R"({"ok": false, "message": "  "})"), { a }, "Failed to fetch Download URLs.", {} },
        { "failure message trimmed", juce::JSON::parse (R"({"success": false, "message": " Expired. "})"), { a }, "Expired.", {} },
        { "ok true, success false", juce::JSON::parse (R"({"ok": true, "success": false})"), { a }, "Failed to fetch Download URLs.", {} },
        { "not an object", juce::var ("text"), { a }, "Failed to fetch Download URLs.", {} },
        { "no download_data", juce::JSON::parse (R"({"other": 1})"), { a }, "Shop response did not include download data.", {} },
        { "nothing asked, nothing offered", juce::JSON::parse (R"({"download_data": []})"), {}, "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<std::pair<juce::String, juce::File>> resolved;
        // Something left over from an earlier call: on success the list must be replaced and not
        // added to. The case that asks for nothing shows it best, as its result must be empty.
        resolved.add ({ "stale", {} });
        EXPECT_EQ (backend::resolveDownloadUrls (c.resources, c.response, resolved), juce::String (c.error));

        juce::StringArray urls;
        for (const auto& r : resolved)
            urls.add (r.first);

        // After an error only the returned text is checked, so callers can't count on what the
        // list then holds.
        if (juce::String (c.error).isEmpty())
        {
            EXPECT_EQ (urls.joinIntoString (","), c.urls.joinIntoString (","));
        }
    }
}

// Only the part after the last slash or backslash is used, so "products/2026/Piano.zip" becomes
// Piano.zip directly in the folder. When that part is empty, "." or "..", as in "dir/" or "a/..",
// the result is an empty File, whose path is the empty string expected here.
TEST (DownloadJobResolution, TargetNameStaysInTheDownloadFolder)
{
    const juce::File folder ("/home/user/Downloads");

    struct Case
    {
        const char* serverName;
        const char* expected; // empty: refused
    };

    const Case cases[] = {
        { "Piano Setup.zip", "/home/user/Downloads/Piano Setup.zip" },
        { "products/2026/Piano.zip", "/home/user/Downloads/Piano.zip" },
        { "..\\..\\evil.exe", "/home/user/Downloads/evil.exe" },
        { "../evil.exe", "/home/user/Downloads/evil.exe" },
        { "/abs/x.exe", "/home/user/Downloads/x.exe" },
        { "..", "" },
        { "a/..", "" },
        { ".", "" },
        { "dir/", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.serverName);
        const auto target = backend::downloadTargetFor (folder, c.serverName);
        EXPECT_EQ (target.getFullPathName(), juce::String (c.expected));
    }
}
