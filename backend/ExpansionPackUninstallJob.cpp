/*
 * Has the privileged service remove an expansion pack's content, then clears the pack's stored
 * location. The location is cleared last, so a failed removal leaves it in place for another try.
 */
#include "backend/ExpansionPackUninstallJob.h"

#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "shared/ProductFolders.h"

namespace backend
{
ExpansionPackUninstallJob::ExpansionPackUninstallJob (StateStore* store,
                                                      const kestro::licensing::ProductModel& productToRemove,
                                                      const juce::String& id,
                                                      juce::WeakReference<UninstallJob::Listener> listenerToUse,
                                                      ServicePtr serviceToUse)
    : UninstallJob (store, productToRemove, id, std::move (listenerToUse), std::move (serviceToUse), "ExpansionPackUninstallJob", { .state = JobStates::uninstalling, .exitCheck = ExitCheck::afterStart })
{
}

juce::ThreadPoolJob::JobStatus ExpansionPackUninstallJob::work()
{
    // The product's own location comes first; the state store is asked when that is empty.
    auto location = product.installedLocation;
    if (location.isEmpty())
        location = stateStore->getInstalledLocation (product.id).getFullPathName();

    // A relative path would depend on the program's working directory, so it is refused before the
    // service is asked to delete anything.
    if (location.isEmpty() || ! juce::File::isAbsolutePath (location))
        return fail ("No saved install location for this expansion. Contact support if you need help removing it.",
                     "No Installed location stored for this Product");

    if (! product.downloads.isEmpty())
    {
        // The content file's name comes from the title of the product's first download.
        const auto contentFile = kestro::install::expansionContentFileFor (juce::File (location), product.downloads.getReference (0).downloadTitle);
        const auto patches = kestro::install::patchesFolderFor (product.pluginName);
        // The service gets two full paths: the content file and the patches folder for the
        // plugin's name.
        const auto result = service->uninstallExpansionPack (contentFile.getFullPathName(), patches.getFullPathName());

        if (result.failed())
            return fail (InstallTexts::generalUninstallFailure, result.getErrorMessage());
    }

    // An empty location means none is stored.
    stateStore->setInstalledLocation (product.id, {});
    stateStore->setJobState (jobId, JobStates::completed);
    return succeed();
}
} // namespace backend
