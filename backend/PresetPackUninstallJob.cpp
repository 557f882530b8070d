/*
 * Has the service remove a preset pack's collection from the instrument's library and from the
 * shared and the user's patches folders, then deletes collection folders that hold no files. A
 * failed service call ends the job before any folder is looked at. The last exit check is
 * runJob's, just after the started notice, so once work() has begun it ends as succeeded or
 * failed, not cancelled.
 */
#include "backend/PresetPackUninstallJob.h"

#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "platform/Folders.h"
#include "shared/ProductFolders.h"

namespace backend
{
bool removeFolderIfEmpty (const juce::File& folder)
{
    // A link is refused even when it points to an empty folder: what it leads to may lie
    // elsewhere.
    if (folder == juce::File() || folder.isSymbolicLink() || ! folder.isDirectory())
        return false;

    // The search covers subfolders, so one file in A/B keeps all of A, while A holding only an
    // empty B is deleted whole.
    if (! folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty())
        return false;

    return folder.deleteRecursively (false);
}

PresetPackUninstallJob::PresetPackUninstallJob (StateStore* store,
                                                const kestro::licensing::ProductModel& productToRemove,
                                                const juce::String& id,
                                                juce::WeakReference<UninstallJob::Listener> listenerToUse,
                                                ServicePtr serviceToUse)
    : UninstallJob (store, productToRemove, id, std::move (listenerToUse), std::move (serviceToUse), "PresetPackUninstallJob", { .state = JobStates::uninstalling, .exitCheck = ExitCheck::afterStart })
{
}

juce::ThreadPoolJob::JobStatus PresetPackUninstallJob::work()
{
    // Only the first download's title names the collection.
    const auto collection = product.downloads.isEmpty() ? juce::String() : product.downloads.getReference (0).downloadTitle;
    const auto library = kestro::install::mdlLibFileFor (product.pluginName);
    const auto shared = kestro::install::patchesFolderFor (product.pluginName);
    const auto user = kestro::install::userPatchesFolderFor (product.pluginName);

    for (const auto& location : { shared, user })
    {
        const auto result = service->uninstallPresetPack (library.getFullPathName(), collection, location.getFullPathName());

        if (result.failed())
            return fail (InstallTexts::generalUninstallFailure, result.getErrorMessage());
    }

    // The collection name comes from the server: only a plain folder name is looked at.
    for (const auto& location : { shared, user })
        if (location != juce::File())
            removeFolderIfEmpty (kestro::platform::childNamed (location, collection));

    return succeed();
}
} // namespace backend
