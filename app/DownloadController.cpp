/*
 * Turns a product's installable downloads into one backend job and passes its outcome on to the
 * listeners. startDownload reports success at once, posts a failure, or hands the files to the
 * facade with this object as a weakly held listener. While the running map holds jobs, a timer
 * announces progress for their products. Job outcomes and early failures both go through
 * postFinished, so listeners hear them from a later message.
 */
#include "app/DownloadController.h"

#include "app/DownloadRecords.h"
#include "backend/BackendFacade.h"
#include "backend/StateStore.h"
#include "gui/settings/UserSettings.h"

DownloadController::DownloadController (backend::BackendFacade& f, kestro::gui::UserSettings& s)
    : facade (f), settings (s)
{
}

DownloadController::~DownloadController() { stopTimer(); }

void DownloadController::startDownload (const kestro::licensing::ProductModel& product)
{
    if (isDownloaded (product.id))
    {
        listeners.call ([&product] (Listener& l)
                        { l.onDownloadSucceeded (product); });
        return;
    }

    const auto entries = findInstallableDownloads (product);

    // Told later, as a finished download would be, so a caller waiting for the outcome (a
    // batch, an install) always hears one.
    if (entries.isEmpty())
        return postFinished (product, backend::JobOutcome::failed (noDownloadText));

    // Empty when the stored folder can't be used: never append to it then.
    const auto folder = settings.getDownloadDirectory();

    if (folder == juce::File())
        return postFinished (product, backend::JobOutcome::failed (noFolderText));

    juce::Array<backend::ResourceToDownload> resources;

    for (const auto& entry : entries)
    {
        // Only the server name's last component is used, and only when it stays in the folder.
        auto target = backend::downloadTargetFor (folder, entry.s3Filename);

        // One unusable name fails the whole product. The facade is called only after the loop, so
        // nothing has been queued by then.
        if (target == juce::File())
            return postFinished (product, backend::JobOutcome::failed (badFileNameText));

        // An existing file is not overwritten: the new one gets a bracketed number before its
        // extension.
        if (target.existsAsFile())
            target = folder.getNonexistentChildFile (target.getFileNameWithoutExtension(), target.getFileExtension(), true);

        resources.add ({ entry.downloadTitle, entry.operatingSystem, entry.downloadCategory, target });
    }

    facade.startDownloadMulti (product, resources, juce::WeakReference<backend::DownloadJob::Listener> (this));
}

bool DownloadController::isDownloaded (int productId) const
{
    return findCompletedDownload (facade.getStateStore().snapshotFor (productId), productId).isObject();
}

juce::Result DownloadController::deleteDownload (int productId)
{
    const auto folder = settings.getDownloadDirectory();

    // An unusable folder setting is no obstacle when the download's record names its own folder;
    // deleteDownloads is then passed an empty File.
    if (folder == juce::File() && ! hasOwnDownloadFolder (facade.getStateStore().snapshotFor (productId), productId))
        return juce::Result::fail (noFolderText);

    facade.getStateStore().deleteDownloads (productId, folder);
    return juce::Result::ok();
}

void DownloadController::onDownloadStarted (const juce::String& jobId, const kestro::licensing::ProductModel& product, const juce::String&)
{
    // Keyed by job rather than product, so two jobs for one product each keep the timer going
    // until they finish.
    running[jobId] = product.id;
    startTimer (progressIntervalMs);
}

void DownloadController::onDownloadFinished (const juce::String& jobId, const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome)
{
    // Erasing an id that onDownloadStarted never added does nothing, so a job may finish without
    // having started.
    running.erase (jobId);

    if (running.empty())
        stopTimer();

    postFinished (product, outcome);
}

// The message holds its own copies of product and outcome, since the caller's may be gone when it
// runs, and only a weak reference to this controller, which may be deleted before then.
void DownloadController::postFinished (const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome)
{
    juce::WeakReference<backend::DownloadJob::Listener> weakThis (this);

    juce::MessageManager::callAsync ([weakThis, product, outcome]
                                     {
                                         auto* self = static_cast<DownloadController*> (weakThis.get());

                                         if (self == nullptr)
                                             return;

                                         if (outcome.wasOk())
                                             self->listeners.call ([&] (Listener& l)
                                                                   { l.onDownloadSucceeded (product); });
                                         else
                                             self->listeners.call ([&] (Listener& l)
                                                                   { l.onDownloadFailed (product, outcome); }); });
}

// A listener must not let a job finish inside this loop: onDownloadFinished would erase the entry
// being visited.
void DownloadController::timerCallback()
{
    // The tiles read each product's own records; a tick reads none itself.
    for (const auto& [jobId, productId] : running)
        listeners.call ([productId = productId] (Listener& l)
                        { l.onDownloadProgress (productId); });
}
