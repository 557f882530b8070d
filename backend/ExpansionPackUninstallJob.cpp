#include "backend/ExpansionPackUninstallJob.h"

#include "backend/InstallJob.h"
#include "backend/StateStore.h"
#include "shared/ProductFolders.h"

namespace backend
{
ExpansionPackUninstallJob::ExpansionPackUninstallJob (StateStore* store,
                                                      const kestro::licensing::ProductModel& productToRemove,
                                                      const juce::String& id,
                                                      juce::WeakReference<UninstallJob::Listener> listenerToUse,
                                                      ServicePtr serviceToUse)
    : UninstallJob (store, productToRemove, id, std::move (listenerToUse), std::move (serviceToUse), "ExpansionPackUninstallJob")
{
}

juce::ThreadPoolJob::JobStatus ExpansionPackUninstallJob::runJob()
{
    stateStore->setJobState (jobId, "uninstalling");
    postStartedMessage();

    if (shouldExit())
        return cancel();

    ScopedInstallerTransaction transaction (service.get());

    if (transaction.getBeginResult().failed())
        return fail (InstallTexts::lostConnection, InstallTexts::transactionFailedPrefix + transaction.getBeginResult().getErrorMessage());

    auto location = product.installedLocation;
    if (location.isEmpty())
        location = stateStore->getInstalledLocation (product.id).getFullPathName();

    if (location.isEmpty() || ! juce::File::isAbsolutePath (location))
        return fail ("No saved install location for this expansion. Contact support if you need help removing it.",
                     "No Installed location stored for this Product");

    if (! product.downloads.isEmpty())
    {
        const auto contentFile = kestro::install::expansionContentFileFor (juce::File (location), product.downloads.getReference (0).downloadTitle);
        const auto patches = kestro::install::patchesFolderFor (product.pluginName);
        const auto result = service->uninstallExpansionPack (contentFile.getFullPathName(), patches.getFullPathName());

        if (result.failed())
            return fail (InstallTexts::generalUninstallFailure, result.getErrorMessage());
    }

    stateStore->setInstalledLocation (product.id, {});
    stateStore->setJobState (jobId, "completed");
    return succeed();
}
} // namespace backend
