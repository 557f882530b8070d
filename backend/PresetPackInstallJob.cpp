/*
 * Unpacks the product's downloaded zip archives one at a time and has the service copy each into
 * the instrument's patches folder. The base's runJob sets the record to installing and opens the
 * service transaction before work() runs; work() then ends through succeed, fail or cancel, which
 * settle the record. The first archive that fails ends the job, so later ones are not tried.
 */
#include "backend/PresetPackInstallJob.h"

#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/ZipExtraction.h"
#include "shared/ProductFolders.h"

namespace backend
{
PresetPackInstallJob::PresetPackInstallJob (StateStore* store,
                                            const kestro::licensing::ProductModel& productToInstall,
                                            const juce::String& id,
                                            const juce::Array<juce::File>& files,
                                            juce::WeakReference<InstallJob::Listener> listenerToUse,
                                            ServicePtr serviceToUse,
                                            PluginScanner* scanner)
    : InstallJob (store, productToInstall, id, std::move (listenerToUse), std::move (serviceToUse), scanner, "PresetPackInstallJob", { .state = JobStates::installing, .exitCheck = ExitCheck::afterTransaction }),
      downloadedFiles (files)
{
    setDownloadedFiles (files);
}

juce::ThreadPoolJob::JobStatus PresetPackInstallJob::work()
{
    if (downloadedFiles.isEmpty())
        return fail (InstallTexts::nothingDownloaded, InstallTexts::noDownloadArtifacts);

    const auto destination = kestro::install::patchesFolderFor (product.pluginName);
    bool installedAny = false;

    for (const auto& file : downloadedFiles)
    {
        if (shouldExit())
            return cancel();

        const auto path = file.getFullPathName();

        if (path.isEmpty() || ! file.existsAsFile())
            return fail (InstallTexts::installerMissing, "Download artifact does not exist: " + path);

        // Files of other types are passed over, not failed: pack.ZIP with readme.pdf installs one
        // pack, while readme.pdf alone leaves installedAny false and fails after the loop.
        if (! file.getFileExtension().equalsIgnoreCase (".zip"))
            continue;

        auto extraction = extractZip (path, [this]
                                      { return shouldExit(); });

        if (extraction.error.isNotEmpty())
        {
            // A stopped extraction comes back as an error too, so the flag is read first;
            // otherwise a cancel would be recorded as a failed unpack.
            if (extraction.cancelled)
                return cancel();

            return fail (InstallTexts::couldNotUnpack, "Failed to unzip artifact: " + extraction.error);
        }

        if (shouldExit())
            return cancel();

        const auto source = extraction.getExtractedFolder();
        const auto result = service->installPresetPack (source.isDirectory() ? source.getFullPathName() : juce::String(),
                                                        destination.getFullPathName());

        // Looked at before the result: being told to exit makes the base ask the service to stop
        // its installer, and a failure caused by that must end as cancelled, not failed.
        if (shouldExit())
            return cancel();

        if (result.failed())
            return fail (InstallTexts::generalInstallFailure, "Failed to install preset pack: " + result.getErrorMessage());

        // The presets are in place; the unpacked copy is not needed any more.
        extraction.cleanup();
        installedAny = true;
    }

    if (! installedAny)
        return fail (InstallTexts::noUsableInstaller, "No valid .zip preset pack found in download set");

    return succeed();
}
} // namespace backend
