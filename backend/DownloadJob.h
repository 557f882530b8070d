#pragma once

#include "account/ProductModel.h"
#include "account/ResponseChecks.h"
#include "backend/ProductJob.h"
#include "backend/UrlDownloader.h"
#include "platform/FileLock.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace backend
{
class StateStore;

/** One file a download job must fetch: the product download entry to match and where to write. */
struct ResourceToDownload
{
    juce::String downloadTitle;
    juce::String operatingSystem;
    juce::String downloadCategory;
    juce::File targetFile;
};

/** Downloads every file of one product on the backend's job thread.

    Asks the web API for the product's signed links, downloads each resource into its target,
    keeps the job record's progress current and records the files in the state's downloads.
    Each file is written under a partial name ("<name>.kestro-partial", created exclusively and
    locked while the job writes it) and gets its own name only once complete (a taken name gets
    a " (2)" style sibling), so a killed download never leaves a file that looks complete. Only
    files this job created are ever deleted, so two downloads of one product never share or
    delete each other's files.
    */
class DownloadJob : public ProductJob
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onDownloadStarted (const juce::String& jobId, const kestro::licensing::ProductModel& product, const juce::String& detail) = 0;
        virtual void onDownloadFinished (const juce::String& jobId, const kestro::licensing::ProductModel& product, const JobOutcome& outcome) = 0;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Listener)
    };

    using FetchDownloadResponse = std::function<juce::var()>;

    DownloadJob (StateStore* stateStore,
                 const kestro::licensing::ProductModel& product,
                 const juce::Array<ResourceToDownload>& resources,
                 const juce::String& jobId,
                 juce::WeakReference<Listener> listener,
                 FetchDownloadResponse fetchDownloadResponse,
                 UrlDownloader* downloader);

    ~DownloadJob() override;

    static const juce::String failureText;

private:
    JobStatus work() override;
    void postStartedMessage() override;
    void postFinishedMessage (const JobOutcome& outcome) override;
    void afterCompleted() override;
    void discardWork() override;

    /** Creates, exclusively, the partial file to write for target, and holds its lock; empty
        when none can be made. */
    juce::File claimPartial (const juce::File& target);

    /** Gives a complete partial file its final name, never replacing a file; empty on failure. */
    juce::File placeCompleted (const juce::File& partial, const juce::File& target);

    /** target itself for 1, else its " (n)" sibling. */
    static juce::File nameFor (const juce::File& target, int n);

    const int productId;
    const juce::Array<ResourceToDownload> resources;
    juce::WeakReference<Listener> listener;
    FetchDownloadResponse fetchDownloadResponse;
    UrlDownloader* const downloader;

    juce::Array<juce::File> createdFiles;
    juce::OwnedArray<kestro::platform::FileLock> partialLocks;
    juce::Array<juce::var> downloadedPaths;

    JUCE_DECLARE_NON_COPYABLE (DownloadJob)
};

/** Matches each resource to the response's download_data; empty text on success, else the error. */
juce::String resolveDownloadUrls (const juce::Array<ResourceToDownload>& resources,
                                  const juce::var& response,
                                  juce::Array<std::pair<juce::String, juce::File>>& resolved);

/** Where a download named by the server goes: the last path component of serverFileName
    inside downloadFolder. Empty when that component is empty, "." or ".." or not a plain name. */
juce::File downloadTargetFor (const juce::File& downloadFolder, const juce::String& serverFileName);
} // namespace backend
