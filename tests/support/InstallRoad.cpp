/*
 * Takes a product file from an account server through a download job to an install job that talks
 * to the service. start() runs the service as a console process and startRegistered() goes through
 * the service manager; either one gives the service member its client, which must be there before
 * a job is built with it. download() publishes the bytes, fetches them and returns the file, and
 * runInstall() runs a job on the harness and returns its result. The remaining methods read what
 * the installers logged and which processes are left.
 */
#include "support/InstallRoad.h"

#include "backend/DownloadJob.h"
#include "backend/HttpUrlDownloader.h"
#include "backend/JobRecord.h"
#include "backend/installer/HelperLifecycle.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/LocalServiceManager.h"
#include "support/Pump.h"
#include "support/Subprocess.h"

#include <optional>

namespace kestro::test
{
namespace
{
    struct DownloadEvents : backend::DownloadJob::Listener
    {
        void onDownloadStarted (const juce::String&, const kestro::licensing::ProductModel&, const juce::String&) override {}
        void onDownloadFinished (const juce::String&, const kestro::licensing::ProductModel&, const backend::JobOutcome& outcome) override { result = outcome.toResult(); }
        // Empty until the finished notice arrives, which tells a download still running from one
        // that failed.
        std::optional<juce::Result> result;
    };
} // namespace

InstallRoad::InstallRoad() = default;

InstallRoad::~InstallRoad()
{
    // The order matters: the jobs end first, then the client they use, and the service process
    // last, so no job is left calling a service that has gone.
    h.jobs.reset();
    service.reset();
    if (console.isRunning())
        console.stopWithEnter();

    // The registered service outlives the program by design; the test ends it.
    if (registered)
    {
        platform::LocalServiceManager manager;
        platform::ServiceManager::Status status;

        // An accepted stop is not yet a stopped service, so the state is polled until it says so.
        // A query that fails ends the wait too, as there is then no state to wait for.
        if (manager.stop (backend::installer::HelperLifecycle::serviceName, status) == platform::ServiceManager::ok)
            pumpUntil ([&]
                       { return manager.query (backend::installer::HelperLifecycle::serviceName, status) != platform::ServiceManager::ok || status.state == platform::ServiceManager::State::stopped; },
                       hangMs);
    }
}

juce::Result InstallRoad::startRegistered()
{
    if (! CorvaneConsole::program().existsAsFile())
        return juce::Result::fail ("build the service first");

    // Set before the first step, so that the destructor also stops the service when a later step
    // here fails.
    registered = true;
    backend::installer::HelperLifecycle lifecycle (CorvaneConsole::program());

    if (auto installed = lifecycle.install(); installed.failed())
        return installed;

    if (auto running = lifecycle.ensureRunning(); running.failed())
        return running;

    service = std::make_shared<backend::installer::WindowsPrivilegedInstallerService>();
    // A running service may still be out of the client's reach, so an answered ping decides.
    return service->ping() ? juce::Result::ok() : juce::Result::fail ("the registered service does not answer");
}

int InstallRoad::registeredServicePid()
{
    platform::LocalServiceManager manager;
    platform::ServiceManager::Status status;
    return manager.query (backend::installer::HelperLifecycle::serviceName, status) == platform::ServiceManager::ok ? status.pid : 0;
}

juce::Result InstallRoad::start (const juce::StringPairArray& environment)
{
    if (! CorvaneConsole::program().existsAsFile())
        return juce::Result::fail ("build the service first");

    // Checked here because makeFakeInstaller() can only return an empty block when this program is
    // missing, without a reason.
    if (! juce::File (KESTRO_BIN_DIR).getChildFile ("fake-installer").existsAsFile())
        return juce::Result::fail ("build the fake installer first");

    if (auto started = console.start (environment); started.failed())
        return started;

    service = std::make_shared<backend::installer::WindowsPrivilegedInstallerService> (CorvaneConsole::socketFile());
    return juce::Result::ok();
}

juce::MemoryBlock InstallRoad::makeFakeInstaller (const juce::File& scratch, const juce::var& behaviour)
{
    const auto out = scratch.getNonexistentChildFile ("fake", ".exe");
    Subprocess maker;
    Subprocess::Options options;
    options.arguments = { juce::File (KESTRO_BIN_DIR).getChildFile ("fake-installer").getFullPathName(), "--make", out.getFullPathName(), juce::JSON::toString (behaviour, true) };

    juce::MemoryBlock bytes;
    // A maker that does not start, takes over 30 seconds or exits with another code leaves the
    // block empty, and that is the caller's sign of failure.
    if (maker.start (options).wasOk() && maker.waitForExit (30000) && maker.getExitCode() == 0)
        out.loadFileAsData (bytes);

    out.deleteFile();
    return bytes;
}

juce::File InstallRoad::download (const juce::String& name, const juce::MemoryBlock& bytes)
{
    server.addStatic ("/files/" + name, FakeAccountServer::Reply::bytes (200, std::string ((const char*) bytes.getData(), bytes.getSize())));

    auto* entry = new juce::DynamicObject();
    // Title, system and category repeat the values of the resource passed on below, so that the
    // entry describes the very file the job is asked for.
    entry->setProperty ("download_title", name);
    entry->setProperty ("operation_system", "windows");
    entry->setProperty ("download_category", "primary");
    entry->setProperty ("download_url", server.baseUrl() + "/files/" + name + "?sig=e2e");
    auto* response = new juce::DynamicObject();
    response->setProperty ("download_data", juce::Array<juce::var> { juce::var (entry) });
    // The var shares ownership of the response, so the copy in the lambda keeps it alive until the
    // job asks for its links.
    const juce::var responseVar (response);

    return download (h.product, { name, "windows", "primary", h.downloadFolder().getChildFile (name) }, [responseVar]
                     { return responseVar; });
}

juce::File InstallRoad::download (const kestro::licensing::ProductModel& product, const backend::ResourceToDownload& resource, backend::DownloadJob::FetchDownloadResponse fetch)
{
    const auto target = resource.targetFile;
    h.downloadFolder().createDirectory();

    DownloadEvents events;
    backend::HttpUrlDownloader downloader;
    auto record = backend::createJobRecord ("download", product.id, product.title);
    h.store.addActiveJob (record);

    h.jobs->addJob (new backend::DownloadJob (&h.store, product, { resource }, record["jobId"].toString(), &events, std::move (fetch), &downloader));

    // The notice can arrive while the job is still in the pool, so both are awaited before the
    // file is handed on.
    if (! pumpUntil ([&]
                     { return events.result.has_value() && h.jobs->pool.getNumJobs() == 0; },
                     30000))
    {
        lastDownloadError = "the download did not finish";
        return {};
    }

    if (events.result->failed())
    {
        // The log text covers everything since the harness was made, not just this download.
        lastDownloadError = events.result->getErrorMessage() + "\n" + h.log.text();
        return {};
    }

    return target;
}

juce::Result InstallRoad::runInstall (juce::ThreadPoolJob* job, int timeoutMs)
{
    // run() accepts any finished notice in the list, so one left by an earlier job could end the
    // wait early and be returned as this job's result.
    h.events.events.clear();
    if (! h.run (job, timeoutMs))
        return juce::Result::fail ("the job did not finish in time");
    return h.events.finishedResult();
}

juce::Array<juce::var> InstallRoad::installerRuns() const
{
    juce::Array<juce::var> runs;
    juce::StringArray lines;
    // A missing log reads as an empty string and gives no runs. A line that is not valid JSON
    // still adds an entry, a void var.
    lines.addLines (h.sandbox.root().getChildFile ("installer-log.jsonl").loadFileAsString());
    for (const auto& line : lines)
        if (line.trim().isNotEmpty())
            runs.add (juce::JSON::parse (line));
    return runs;
}

juce::StringArray InstallRoad::processesInSandbox() const
{
    juce::StringArray pids;
    const auto sandboxPath = h.sandbox.root().getFullPathName();
    // /proc/self links to the pid of whoever reads it, which lets the test leave itself out.
    const auto ownPid = juce::File ("/proc/self").getLinkedTarget().getFileName();

    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (! dir.getFileName().containsOnly ("0123456789") || dir.getFileName() == ownPid)
            continue;

        juce::MemoryBlock cmdline;
        dir.getChildFile ("cmdline").loadFileAsData (cmdline);
        auto* bytes = static_cast<char*> (cmdline.getData());
        // Linux separates the arguments with zero bytes, and a string made from them as they are
        // would end after the first argument. A process that ends during the scan reads as empty
        // text and is not listed.
        for (size_t i = 0; i < cmdline.getSize(); ++i)
            if (bytes[i] == 0)
                bytes[i] = ' ';
        const auto text = juce::String::fromUTF8 (bytes, (int) cmdline.getSize());
        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        // The state letter follows the program name in brackets, and that name may hold a bracket
        // itself, so the last one counts: "42 (a) b) Z 1" leaves "Z 1". A zombie has already ended
        // and just waits for its parent.
        const bool zombie = stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");

        // Command lines that contain "Corvane" are skipped, so the service's own process does not
        // count as one left over.
        if (text.contains (sandboxPath) && ! text.contains ("Corvane") && ! zombie)
            pids.add (dir.getFileName() + ": " + text);
    }

    return pids;
}
} // namespace kestro::test
