#pragma once

#include "backend/InstallJob.h"
#include "backend/JobManager.h"
#include "backend/StateStore.h"
#include "backend/UninstallJob.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/Sandbox.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kestro::test
{
/** Records the notices of install and uninstall jobs, in arrival order (message thread). */
class JobEvents : public backend::InstallJob::Listener,
                  public backend::UninstallJob::Listener
{
public:
    struct Event
    {
        juce::String kind; // "started" or "finished"
        juce::String jobId;
        bool ok = false;
        juce::String text;
    };

    std::vector<Event> events;

    bool hasFinished() const;
    juce::Result finishedResult() const;
    juce::StringArray kinds() const;
    juce::String kindsText() const;

    void onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel&) override;
    void onInstallFinished (juce::String jobId, const kestro::licensing::ProductModel&, const backend::JobOutcome& outcome) override;
    void onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel&) override;
    void onUninstallFinished (juce::String jobId, const kestro::licensing::ProductModel&, const backend::JobOutcome& outcome) override;
};

/** Keeps what the program logs while a test runs, to check failure records. */
class CapturedLog : public juce::Logger
{
public:
    CapturedLog();
    ~CapturedLog() override;

    void logMessage (const juce::String& message) override;
    juce::String text() const;

private:
    juce::Logger* previous = nullptr;
    mutable std::mutex mutex;
    juce::StringArray messages;
};

/** A sandbox, a state store, the fake service client and a job manager for one job test. */
class InstallJobHarness
{
public:
    InstallJobHarness();
    ~InstallJobHarness();

    /** Adds a "queued" record of the type for the product and returns its id. */
    juce::String addRecord (const juce::String& type);

    /** Hands the job to the job manager and pumps until its finished notice arrived. */
    bool run (juce::ThreadPoolJob* job, int timeoutMs = 10000);

    /** The job's record, active or moved to the history. */
    juce::var record (const juce::String& jobId) const;

    /** A file in the download folder with some bytes, or a zip built by the caller. */
    juce::File downloadFile (const juce::String& name, const juce::String& content = "bytes") const;
    juce::File downloadFolder() const;

    /** Puts a service executable where an administrator's set-up leaves it: the machine is set up. */
    void placeServiceCopy() const;

    juce::WeakReference<backend::InstallJob::Listener> installListener() { return { static_cast<backend::InstallJob::Listener*> (&events) }; }
    juce::WeakReference<backend::UninstallJob::Listener> uninstallListener() { return { static_cast<backend::UninstallJob::Listener*> (&events) }; }

    Sandbox sandbox;
    CapturedLog log;
    backend::StateStore store;
    std::shared_ptr<FakePrivilegedInstallerService> service;
    JobEvents events;
    kestro::licensing::ProductModel product;
    std::unique_ptr<backend::JobManager> jobs;
};

/** Makes the harness's product the sound expansion pack "Deep Bass" of the fixture synth. */
inline void makeExpansionPack (InstallJobHarness& h)
{
    h.product.categories = { "Sound Expansion Packs", "Fixture Synth" };
    kestro::licensing::ProductDownload download;
    download.downloadTitle = "Deep Bass";
    h.product.downloads.add (download);
}

/** Makes the harness's product the preset pack "Night Pads" of the fixture synth. */
inline void makePresetPack (InstallJobHarness& h)
{
    h.product.categories = { "Preset Packs", "Fixture Synth" };
    kestro::licensing::ProductDownload download;
    download.downloadTitle = "Night Pads";
    h.product.downloads.add (download);
}
} // namespace kestro::test
