/*
 * Removes an instrument in two steps, both done by the service: first its library file is deleted,
 * then its uninstaller is run. Both paths are worked out from the product's plug-in name.
 * runUninstaller reports by text, empty for success, and work turns that text and the exit state
 * into the job's outcome.
 */
#include "backend/InstrumentUninstallJob.h"

#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "shared/ProductFolders.h"

namespace backend
{
namespace
{
    juce::String locateFailureText (const juce::String& title)
    {
        // Also serves as the mark by which work recognises this failure, so both places must build
        // the text here from the same title.
        return "Could not locate uninstaller for " + title + ".\nPlease contact support for assistance.";
    }
} // namespace

InstrumentUninstallJob::InstrumentUninstallJob (StateStore* store,
                                                const kestro::licensing::ProductModel& productToRemove,
                                                const juce::String& id,
                                                juce::WeakReference<UninstallJob::Listener> listenerToUse,
                                                ServicePtr serviceToUse)
    : UninstallJob (store, productToRemove, id, std::move (listenerToUse), std::move (serviceToUse), "InstrumentUninstallJob", { .state = JobStates::uninstalling, .exitCheck = ExitCheck::none })
{
}

juce::String InstrumentUninstallJob::runUninstaller()
{
    if (shouldExit())
        return UninstallTexts::cancelledError;

    const auto folder = kestro::install::programFilesFolderFor (product.pluginName);
    // An empty folder is kept as an empty File, so an unknown folder and a missing uninstaller end
    // in the same message.
    const auto uninstaller = folder == juce::File() ? juce::File() : folder.getChildFile ("unins000.exe");

    if (uninstaller == juce::File() || ! uninstaller.existsAsFile())
        return locateFailureText (product.title);

    // The limit is 300000 ms, 5 minutes. Unlike an install, the run gets no key and is not
    // recorded.
    const auto result = service->executeInstaller (uninstaller.getFullPathName(), "/VERYSILENT", uninstallerTimeoutMs, nullptr);
    return result.wasOk() ? juce::String() : result.getErrorMessage();
}

juce::ThreadPoolJob::JobStatus InstrumentUninstallJob::work()
{
    // A library that can't be deleted does not stop the uninstall.
    const auto library = kestro::install::mdlLibFileFor (product.pluginName);
    // A cancel that arrives during this call is noticed in runUninstaller: the uninstaller is not
    // started, but the library is not put back.
    if (library != juce::File() && library.exists())
        service->deleteResource (library.getFullPathName());

    const auto error = runUninstaller();

    if (error.isEmpty() && ! shouldExit())
        return succeed();

    // Comes before the error is looked at, so the text runUninstaller returns for a cancel is not
    // reported as a failure.
    if (shouldExit())
        return cancel();

    // Compared whole: a service text may quote a path that happens to hold these words.
    if (error == locateFailureText (product.title))
        return fail (error, error);

    return fail (InstallTexts::generalUninstallFailure, error);
}
} // namespace backend
