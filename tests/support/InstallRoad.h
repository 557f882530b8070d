#pragma once

#include "backend/DownloadJob.h"
#include "support/CorvaneConsole.h"
#include "support/FakeAccountServer.h"
#include "support/InstallJobHarness.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace kestro::test
{
/** The end-to-end setting of an install: a sandbox, the real service in console mode with the
        real client talking to it, and the account server handing out product files. Jobs are
        run through the job manager exactly as the program runs them. */
class InstallRoad
{
public:
    InstallRoad();
    ~InstallRoad();

    /** Starts the service in console mode (extra environment optional); a failure says why. */
    juce::Result start (const juce::StringPairArray& environment = {});

    /** Registers and starts the service as the program does, and talks to it through the
            program's own client, which starts it again when it is gone. Ended at the end. */
    juce::Result startRegistered();

    /** The pid of the registered service, or 0 when it is not running. */
    static int registeredServicePid();

    /** Writes a fake installer with this behaviour (see fake-installer). */
    static juce::MemoryBlock makeFakeInstaller (const juce::File& scratch, const juce::var& behaviour);

    /** Serves bytes as /files/<name> and downloads them with a download job into the
            download folder; returns the downloaded file, or an empty File. */
    juce::File download (const juce::String& name, const juce::MemoryBlock& bytes);

    /** Downloads one resource of the product with a download job that asks fetch for the
            links; the file written, or an empty File with lastDownloadError set. */
    juce::File download (const kestro::licensing::ProductModel& product, const backend::ResourceToDownload& resource, backend::DownloadJob::FetchDownloadResponse fetch);
    juce::String lastDownloadError;

    /** Runs a job to its finished notice with fresh listeners and returns the result. */
    juce::Result runInstall (juce::ThreadPoolJob* job, int timeoutMs = 60000);

    /** The runs the fake installers logged, one JSON object each. */
    juce::Array<juce::var> installerRuns() const;

    /** Pids of live processes whose command line mentions the sandbox. */
    juce::StringArray processesInSandbox() const;

    InstallJobHarness h;
    CorvaneConsole console;
    FakeAccountServer server;
    std::shared_ptr<backend::installer::IPrivilegedInstallerService> service;

private:
    bool registered = false;
};
} // namespace kestro::test
