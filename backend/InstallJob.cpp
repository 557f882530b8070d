#include "backend/InstallJob.h"

#include "backend/DiagnosticsLog.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"

#include <juce_events/juce_events.h>

namespace backend
{
InstallJob::InstallJob (StateStore* store,
                        const kestro::licensing::ProductModel& productToInstall,
                        const juce::String& id,
                        juce::WeakReference<Listener> listenerToUse,
                        ServicePtr serviceToUse,
                        PluginScanner* scanner,
                        const juce::String& namePrefix)
    : juce::ThreadPoolJob (namePrefix + "-" + id),
      stateStore (store),
      product (productToInstall),
      jobId (id),
      listener (std::move (listenerToUse)),
      service (std::move (serviceToUse)),
      pluginScanner (scanner)
{
    addListener (this);
}

InstallJob::~InstallJob()
{
    removeListener (this);
    service.reset();
}

void InstallJob::exitSignalSent()
{
    if (service == nullptr)
        return;

    // The job's own connection is busy for as long as the installer runs, so the stop
    // goes out from a thread of its own, over a connection of its own.
    juce::Thread::launch ([keptService = service]
                          { keptService->terminateInstaller (0); });
}

void InstallJob::postStartedMessage()
{
    if (listener.get() == nullptr)
        return;

    juce::MessageManager::callAsync ([target = listener, id = jobId, copy = product]
                                     {
                                             if (auto* l = target.get())
                                                 l->onInstallStarted (id, copy); });
}

void InstallJob::postFinishedMessage (juce::Result result)
{
    if (listener.get() == nullptr)
        return;

    juce::MessageManager::callAsync ([target = listener, id = jobId, copy = product, result]
                                     {
                                             if (auto* l = target.get())
                                                 l->onInstallFinished (id, copy, result); });
}

juce::ThreadPoolJob::JobStatus InstallJob::succeed()
{
    afterSuccessfulInstall();
    stateStore->markJobCompleted (jobId);
    postFinishedMessage (juce::Result::ok());
    return finishedStatus();
}

juce::ThreadPoolJob::JobStatus InstallJob::fail (const juce::String& customerMessage, const juce::String& detail)
{
    reportFailure (customerMessage, detail.isEmpty() ? customerMessage : detail, "install", product.title, jobId);
    stateStore->markJobFailed (jobId, customerMessage);
    postFinishedMessage (juce::Result::fail (customerMessage));
    return finishedStatus();
}

juce::ThreadPoolJob::JobStatus InstallJob::cancel()
{
    return cancelWith (InstallTexts::installCancelled);
}

juce::ThreadPoolJob::JobStatus InstallJob::cancelWith (const juce::String& text)
{
    stateStore->markJobCancelled (jobId, text);
    postFinishedMessage (juce::Result::fail (text));
    return finishedStatus();
}

void InstallJob::afterSuccessfulInstall()
{
    // The state file is shared, so only files in the folder of the downloads this job was
    // given are deleted, never whatever else a record may list.
    stateStore->deleteDownloads (product.id, downloadFolder);
    scanInstalledPlugin();
}

void InstallJob::setDownloadedFiles (const juce::Array<juce::File>& files)
{
    downloadFolder = files.isEmpty() ? juce::File() : files.getFirst().getParentDirectory();
}

void InstallJob::scanInstalledPlugin()
{
    if (pluginScanner == nullptr || product.pluginName.isEmpty())
        return;

    PluginScanner::ScanOptions everyFormat;
    everyFormat.scanVst3 = true;
    everyFormat.scanVst2 = true;
    everyFormat.scanAax = true;

    auto [result, scan] = pluginScanner->scanTargeted (product, stateStore->getScanRoots(), everyFormat, [this]
                                                       { return shouldExit(); });

    // A failed scan leaves the stored scan as it was; the install itself has succeeded.
    if (result.wasOk())
        stateStore->mergeIntoLatestScan (scan);
}

//==============================================================================
ScopedInstallerTransaction::ScopedInstallerTransaction (installer::IPrivilegedInstallerService* serviceToUse)
    : service (serviceToUse),
      beginResult (service != nullptr ? service->beginNewTransaction()
                                      : juce::Result::fail ("Failed to connect to Corvane service"))
{
}

ScopedInstallerTransaction::~ScopedInstallerTransaction()
{
    if (service != nullptr)
        service->endTransaction();
}

//==============================================================================
void sortFilesByPath (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               {
                       const auto& pa = a.getFullPathName();
                       const auto& pb = b.getFullPathName();
                       const auto byCase = pa.compareIgnoreCase (pb);
                       return byCase != 0 ? byCase < 0 : pa.compare (pb) < 0; });
}

juce::Array<juce::File> findInstallersIn (const juce::File& folder)
{
    juce::Array<juce::File> found;

    if (folder == juce::File())
        return found;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::yes))
        if (f.getFileExtension().equalsIgnoreCase (".exe"))
            found.add (f);

    sortFilesByPath (found);
    return found;
}
} // namespace backend
