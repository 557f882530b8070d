/*
 * Fetches the signed links for one product, downloads each file under a partial name and moves it
 * to a free final name. work() drives the sequence: resolveDownloadUrls pairs links with targets,
 * then claimPartial, the downloader and placeCompleted run in turn for each pair. createdFiles is
 * the shared ledger: claimPartial and placeCompleted keep it current, and discardWork deletes what
 * it lists. downloadedPaths gathers the final paths, which afterCompleted writes to the state
 * store. downloadTargetFor turns a server's file name into a target inside the download folder.
 */
#include "backend/DownloadJob.h"

#include "backend/LeftoverWork.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "platform/ExclusiveFile.h"
#include "platform/Folders.h"

namespace backend
{
// Each failure in work() passes this same text first and the specific reason second.
const juce::String DownloadJob::failureText ("Couldn't download this product. Check your connection and try again.");

namespace
{
    // Bounds both naming loops: the plain name, then " (2)" up to " (1000)".
    constexpr int maxNameAttempts = 1000;
} // namespace

// The store and the downloader are held as plain pointers and used from work(), so both must stay
// valid until the job has ended.
DownloadJob::DownloadJob (StateStore* store,
                          const kestro::licensing::ProductModel& productToDownload,
                          const juce::Array<ResourceToDownload>& filesToFetch,
                          const juce::String& id,
                          juce::WeakReference<Listener> listenerToTell,
                          FetchDownloadResponse fetch,
                          UrlDownloader* urlDownloader)
    : ProductJob ("DownloadJob",
                  store,
                  productToDownload,
                  id,
                  nullptr,
                  { .state = JobStates::downloading, .noticeFirst = true, .exitCheck = ExitCheck::first, .transaction = false },
                  { .failureKind = "download", .cancelError = "Download cancelled by user.", .cancelResult = "Download cancelled" }),
      productId (productToDownload.id),
      resources (filesToFetch),
      listener (std::move (listenerToTell)),
      fetchDownloadResponse (std::move (fetch)),
      downloader (urlDownloader)
{
}

DownloadJob::~DownloadJob() = default;

juce::ThreadPoolJob::JobStatus DownloadJob::work()
{
    // Without a fetch function the response is a void var, which holds no download_data to match.
    const auto response = fetchDownloadResponse != nullptr ? fetchDownloadResponse() : juce::var();

    // A cancel interrupts the link request, whose failure is then the cancel's, not the server's.
    if (shouldExit())
        return cancel();

    juce::Array<std::pair<juce::String, juce::File>> pairs;

    // All links are matched before the first download, so a missing one fails the job before any
    // file is created.
    if (const auto error = resolveDownloadUrls (resources, response, pairs); error.isNotEmpty())
        return fail (failureText, error);

    // A double, so that the divisions below keep their fractions. With no pairs the loop never
    // runs and nothing is divided by zero.
    const double count = (double) pairs.size();

    for (int i = 0; i < pairs.size(); ++i)
    {
        if (shouldExit())
            return cancel();

        const auto target = pairs.getReference (i).second;
        const auto partial = claimPartial (target);

        if (partial == juce::File())
            return fail (failureText, "Could not write download file.");

        // Each file has an equal share of the bar, whatever its size. With two files, the second
        // at 50 percent gives (0.5 * 0.5 + 1 / 2) * 100 = 75.
        auto progress = [this, i, count] (juce::int64, juce::int64, double percent)
        {
            auto fields = juce::var (new juce::DynamicObject());
            fields.getDynamicObject()->setProperty (StateIds::progress, ((percent / 100.0) * (1.0 / count) + i / count) * 100.0);
            stateStore->updateJob (jobId, fields);
        };

        const auto result = downloader->downloadSync (pairs.getReference (i).first, partial, progress, [this]
                                                      { return shouldExit(); });

        // A cancel also comes back as a failed result, so shouldExit() decides which of the two is
        // reported.
        if (! result.ok)
            return shouldExit() ? cancel() : fail (failureText, result.error);

        const auto file = placeCompleted (partial, target);

        if (file == juce::File())
            return fail (failureText, "Could not write download file.");

        // Added after the final move, so the download record never names a partial file.
        downloadedPaths.add (file.getFullPathName());
    }

    return succeed();
}

void DownloadJob::afterCompleted()
{
    auto record = juce::var (new juce::DynamicObject());
    record.getDynamicObject()->setProperty (StateIds::jobId, jobId);
    record.getDynamicObject()->setProperty (StateIds::productId, productId);
    record.getDynamicObject()->setProperty (StateIds::filePaths, downloadedPaths);

    // The folder goes with the files: the download folder setting may change before they are
    // deleted.
    if (! downloadedPaths.isEmpty())
        record.getDynamicObject()->setProperty (StateIds::downloadFolder, juce::File (downloadedPaths.getFirst().toString()).getParentDirectory().getFullPathName());

    stateStore->recordDownload (record);
}

// "Pack.zip" with n = 2 gives "Pack (2).zip"; the number goes before the last extension.
juce::File DownloadJob::nameFor (const juce::File& target, int n)
{
    return n == 1 ? target : target.getSiblingFile (target.getFileNameWithoutExtension() + " (" + juce::String (n) + ")" + target.getFileExtension());
}

juce::File DownloadJob::claimPartial (const juce::File& target)
{
    // An empty target is what downloadTargetFor returns for a refused name.
    if (target == juce::File() || ! target.getParentDirectory().createDirectory().wasOk())
        return {};

    for (int n = 1; n <= maxNameAttempts; ++n)
    {
        const auto candidate = nameFor (target, n);

        // Skips names already taken. It reserves nothing: the name can still be taken during the
        // download, which placeCompleted handles.
        if (candidate.exists())
            continue;

        const auto partial = LeftoverWork::partialFileFor (candidate);

        switch (kestro::platform::createFileExclusively (partial, LeftoverWork::partialFileMode))
        {
            case kestro::platform::CreateResult::created:
            {
                // Listed before the lock is tried, so discardWork also finds the file when locking
                // fails.
                createdFiles.add (partial);
                // partialLocks owns the lock, which keeps it alive after this method returns.
                auto* lock = partialLocks.add (std::make_unique<kestro::platform::FileLock> (partial, 0, LeftoverWork::partialFileMode));
                return lock->isLocked() ? partial : juce::File();
            }
            case kestro::platform::CreateResult::alreadyExists:
                // Another download holds this partial name, so the loop goes on to the next
                // number.
                continue;
            case kestro::platform::CreateResult::failed:
                return {};
        }
    }

    return {};
}

// Numbering starts again at 1: a partial made for "Pack (2).zip" becomes "Pack.zip" if that name
// has become free.
juce::File DownloadJob::placeCompleted (const juce::File& partial, const juce::File& target)
{
    // The first free name from target on: the one the partial file was made for, unless another
    // writer took it meanwhile. The move never replaces a name that is taken.
    for (int n = 1; n <= maxNameAttempts; ++n)
    {
        const auto candidate = nameFor (target, n);

        switch (kestro::platform::moveExclusively (partial, candidate))
        {
            case kestro::platform::CreateResult::created:
                // The ledger entry follows the file to its new name, so a failure on a later file
                // still removes this finished one.
                createdFiles.removeFirstMatchingValue (partial);
                createdFiles.add (candidate);
                return candidate;
            case kestro::platform::CreateResult::alreadyExists:
                continue;
            // The partial stays in createdFiles for discardWork to delete.
            case kestro::platform::CreateResult::failed:
                return {};
        }
    }

    return {};
}

void DownloadJob::discardWork()
{
    for (const auto& f : createdFiles)
        if (f.existsAsFile())
            f.deleteFile();

    // Emptied so that a second call can't delete a file created later under one of these names.
    createdFiles.clear();
}

void DownloadJob::postStartedMessage()
{
    // The lambda carries copies of the id and product, so it needs nothing from the job when it
    // runs.
    postTo (listener, [id = jobId, copy = product] (Listener& l)
            { l.onDownloadStarted (id, copy, {}); });
}

void DownloadJob::postFinishedMessage (const JobOutcome& outcome)
{
    postTo (listener, [id = jobId, copy = product, outcome] (Listener& l)
            { l.onDownloadFinished (id, copy, outcome); });
}

//==============================================================================
juce::String resolveDownloadUrls (const juce::Array<ResourceToDownload>& resources,
                                  const juce::var& response,
                                  juce::Array<std::pair<juce::String, juce::File>>& resolved)
{
    // Drops results of an earlier call. After an error the array can hold the matches made so far,
    // so callers must check the returned text first.
    resolved.clear();

    if (isFailureResponse (response))
        return responseMessageOr (response, "Failed to fetch Download URLs.");

    // Null when download_data is absent or not an array. An empty array passes and fails at the
    // first resource instead.
    const auto* entries = response["download_data"].getArray();

    if (entries == nullptr)
        return "Shop response did not include download data.";

    for (const auto& resource : resources)
    {
        const juce::var* match = nullptr;

        for (const auto& entry : *entries)
        {
            // All three texts must be equal, case included.
            if (entry["download_title"].toString() == resource.downloadTitle
                && entry["operation_system"].toString() == resource.operatingSystem
                && entry["download_category"].toString() == resource.downloadCategory)
            {
                match = &entry;
                // The first of several equal entries wins.
                break;
            }
        }

        if (match == nullptr)
            return "No Download URL matched " + resource.downloadTitle + ".";

        const auto url = (*match)["download_url"].toString();

        if (url.isEmpty())
            return "Signed download is missing a Download URL.";

        resolved.add ({ url, resource.targetFile });
    }

    return {};
}

juce::File downloadTargetFor (const juce::File& downloadFolder, const juce::String& serverFileName)
{
    // Cuts at both kinds of separator, whatever the platform: "a/b\Pack.zip" becomes "b\Pack.zip",
    // then "Pack.zip". A name without separators stays whole.
    const auto lastComponent = serverFileName.fromLastOccurrenceOf ("/", false, false)
                                   .fromLastOccurrenceOf ("\\", false, false);

    // childNamed refuses ".", "..", control characters and anything that would leave the folder.
    return kestro::platform::childNamed (downloadFolder, lastComponent);
}
} // namespace backend
