/*
 * Finds an expansion pack's installer among the downloaded files, has the privileged service run
 * it and stores the location it reports. work() unpacks archives as needed, lists the receipts
 * present, then calls stageAndRunInstaller and takeInstalledLocation in that order. The steps pass
 * errors along as plain text, empty for success, and endWithError picks the customer's message
 * from the wording. Changing an error text can therefore change how the job ends.
 */
#include "backend/ExpansionPackInstallJob.h"

#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/ZipExtraction.h"
#include "shared/InstallUtils.h"
#include "shared/PipeProtocol.h"

#include <vector>

namespace backend
{
ExpansionPackInstallJob::ExpansionPackInstallJob (StateStore* store,
                                                  const kestro::licensing::ProductModel& productToInstall,
                                                  const juce::String& id,
                                                  const juce::Array<juce::File>& files,
                                                  juce::WeakReference<InstallJob::Listener> listenerToUse,
                                                  ServicePtr serviceToUse,
                                                  PluginScanner* scanner)
    : InstallJob (store, productToInstall, id, std::move (listenerToUse), std::move (serviceToUse), scanner, "ExpansionPackInstallJob", { .state = JobStates::installing, .noticeFirst = true, .exitCheck = ExitCheck::afterTransaction }),
      downloadedFiles (files)
{
    setDownloadedFiles (files);
}

juce::File ExpansionPackInstallJob::getInstallerTempFolder()
{
    return extractionTempRoot();
}

// The inner lambda gives its early returns one common exit, so the staging folder is removed after
// a failure as well as after a run.
juce::Result ExpansionPackInstallJob::stageAndRunInstaller (installer::IPrivilegedInstallerService& service,
                                                            const juce::File& installer,
                                                            const juce::String& runKey,
                                                            const std::function<void (const juce::File&)>& beforeRun)
{
    const auto tempRoot = getInstallerTempFolder();
    // Without a temporary root there is no staging folder, and the installer runs from where it
    // is.
    const auto staging = tempRoot == juce::File() ? juce::File() : tempRoot.getChildFile ("pkgs");
    auto toRun = installer;

    const auto result = [&]() -> juce::Result
    {
        if (tempRoot != juce::File() && ! installer.isAChildOf (tempRoot))
        {
            // A folder left from an earlier run is good enough, hence the second test.
            if (! staging.createDirectory() && ! staging.isDirectory())
                return juce::Result::fail ("Failed to create installer staging folder");

            toRun = staging.getChildFile (installer.getFileName());

            if (! installer.copyFileTo (toRun))
                return juce::Result::fail ("Failed to stage installer package: " + installer.getFullPathName());
        }

        // Called after staging, so the caller learns the path that will really run, not the one it
        // passed in.
        if (beforeRun != nullptr)
            beforeRun (toRun);

        // The service gets 300000 ms, five minutes, for the silent run.
        return service.executeInstaller (toRun.getFullPathName(), "/VERYSILENT", installerTimeoutMs, nullptr, runKey);
    }();

    // The false keeps the deletion from following symbolic links. A folder that can't be removed
    // doesn't change the result.
    if (staging != juce::File() && staging.exists())
        staging.deleteRecursively (false);

    return result;
}

juce::String ExpansionPackInstallJob::takeInstalledLocation (StateStore& store, const kestro::licensing::ProductModel& product, const juce::StringArray& receiptsBefore)
{
    juce::File location;
    // Comparing with the names listed before the run tells this installer's receipt from older
    // ones.
    const auto error = kestro::install::findNewReceipt (receiptsBefore, kestro::install::receiptsFolder(), location);

    if (error.isEmpty())
    {
        store.setInstalledLocation (product.id, location.getFullPathName());

        // The receipt is gone: the location must outlive this program from now on.
        store.save();
        return {};
    }

    // No new receipt was found. A stored location counts only if the pack's content is really
    // there; otherwise the receipt's error stands.
    const auto stored = store.getInstalledLocation (product.id);
    return stored != juce::File() && product.hasExpansionContentIn (stored.getFullPathName()) ? juce::String() : error;
}

// The tests run from specific to general, and the first that fits decides. "Failed to stage
// installer package: C:\cancel\a.exe" is judged by "Failed to stage installer package" alone, so
// it ends as a staging failure and not as a cancel.
juce::ThreadPoolJob::JobStatus ExpansionPackInstallJob::endWithError (const juce::String& error)
{
    // Texts often end in a path or a service's words; only the part before the first
    // ": " says what went wrong, so a folder named "cancel" can't turn a failure silent.
    const auto head = error.upToFirstOccurrenceOf (": ", false, false);

    if (head.containsIgnoreCase ("cancel"))
        return cancelWith (error);

    // Compared as a whole text, so the service's message must match exactly.
    if (error == installer::PipeTexts::installerAlreadyRunning)
        return fail (installer::PipeTexts::installerAlreadyRunning, error);

    if (head.containsIgnoreCase ("download set") || head.containsIgnoreCase ("No installer package") || head.containsIgnoreCase ("artifact"))
        return fail (InstallTexts::noUsableInstaller, error);

    if (head.containsIgnoreCase ("unzip") || head.containsIgnoreCase ("decompress"))
        return fail (InstallTexts::couldNotUnpack, error);

    // Both words are needed, since "staging" doesn't contain "stage". Other errors, such as a
    // service's own message, get the general text.
    if (! head.containsIgnoreCase ("stage") && ! head.containsIgnoreCase ("staging"))
        return fail (InstallTexts::generalInstallFailure, error);

    return fail ("Couldn't prepare the installer. Try again.", error);
}

juce::ThreadPoolJob::JobStatus ExpansionPackInstallJob::work()
{
    // Unpacked installers must live until the service has run them.
    std::vector<ZipExtraction> extractions;

    // Returns the error text, empty on success, so that each way out meets the same cancel check
    // and error handling below.
    const auto error = [&]() -> juce::String
    {
        juce::File installer;

        // The first .exe, or the first archive with an installer inside, ends the search. Files
        // with other extensions are passed over.
        for (const auto& file : downloadedFiles)
        {
            if (shouldExit())
                return InstallTexts::installCancelled;

            const auto path = file.getFullPathName();

            // A download may have been moved or deleted since it was recorded.
            if (path.isEmpty() || ! file.existsAsFile())
                return "Download artifact does not exist: " + path;

            const auto extension = file.getFileExtension();

            if (extension.equalsIgnoreCase (".zip"))
            {
                // Extraction polls the same cancel flag, so a large archive needn't finish
                // unpacking first.
                auto extraction = extractZip (path, [this]
                                              { return shouldExit(); });

                if (extraction.error.isNotEmpty())
                    return extraction.cancelled ? juce::String (InstallTexts::installCancelled)
                                                : "Failed to unzip artifact: " + extraction.error;

                auto found = findInstallersIn (extraction.getExtractedFolder());
                // Moved into the outer vector because the extraction would otherwise end with this
                // block, before its installer has run.
                extractions.push_back (std::move (extraction));

                if (! found.isEmpty())
                {
                    installer = found.getFirst();
                    break;
                }
            }
            else if (extension.equalsIgnoreCase (".exe"))
            {
                installer = file;
                break;
            }
        }

        if (installer == juce::File())
            return "No installer package found in download set";

        // Must be listed before the installer runs, or its new receipt would count as an old one.
        const auto receiptsBefore = kestro::install::listReceiptNames (kestro::install::receiptsFolder());
        // Job "abc" runs under the key "abc.1".
        const auto runKey = jobId + ".1";

        // The run is recorded, with the earlier receipts, just before the service is asked to
        // start it.
        const auto run = stageAndRunInstaller (*service, installer, runKey, [&] (const juce::File& toRun)
                                               { recordRun (runKey, toRun, true, { { StateIds::receiptsBefore, juce::var (receiptsBefore) } }); });

        if (run.failed())
            return run.getErrorMessage();

        if (shouldExit())
            return InstallTexts::installCancelled;

        return takeInstalledLocation (*stateStore, product, receiptsBefore);
    }();

    // A pending cancel outranks whatever error text the steps returned.
    if (shouldExit())
        return cancelWith (InstallTexts::installCancelled);

    if (error.isNotEmpty())
        return endWithError (error);

    return succeed();
}
} // namespace backend
