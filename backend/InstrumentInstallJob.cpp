/*
 * Turns a set of downloaded files into installer runs by the service. The first half of work
 * gathers: archives are unpacked and searched, plain .exe files are taken as they are. The second
 * half runs the gathered installers one after another with a single command line, recording each
 * run before it starts. No installer starts until every file has been gathered, so a missing file
 * or broken archive fails the job before anything is installed. The first run that fails or is
 * cancelled ends the job, and earlier runs are not undone.
 */
#include "backend/InstrumentInstallJob.h"

#include "backend/StateIds.h"
#include "backend/ZipExtraction.h"
#include "platform/Folders.h"
#include "shared/PipeProtocol.h"

#include <vector>

namespace backend
{
namespace
{
    /** A folder switch value. A path holding a double quote would end the quoted argument
            early and smuggle in switches of its own, so it counts as a folder we can't give. */
    juce::String quotedFolder (kestro::platform::FolderKind kind)
    {
        auto path = kestro::platform::folder (kind).getFullPathName();
        if (path.containsChar ('"'))
            path = {};
        // A rejected path leaves a pair of quotes with nothing between them, so the switch is
        // still passed but names no folder.
        return path.quoted();
    }
} // namespace

InstrumentInstallJob::InstrumentInstallJob (StateStore* store,
                                            const kestro::licensing::ProductModel& productToInstall,
                                            const juce::Array<juce::File>& files,
                                            const juce::String& id,
                                            const Formats& chosenFormats,
                                            juce::WeakReference<InstallJob::Listener> listenerToUse,
                                            ServicePtr serviceToUse,
                                            PluginScanner* scanner)
    : InstallJob (store, productToInstall, id, std::move (listenerToUse), std::move (serviceToUse), scanner, "InstrumentInstallJob", { .state = JobStates::installing, .exitCheck = ExitCheck::afterStart }),
      downloadedFiles (files),
      formats (chosenFormats)
{
    // The base class needs the folder of these files to delete the downloads after success.
    setDownloadedFiles (files);
}

// Takes the flags as given and does not apply installedHere, so a caller that sets vst or aax gets
// those components named. With standalone and vst3 set, the switch reads
// /COMPONENTS="app,vst3_64".
juce::String InstrumentInstallJob::buildCommandLine (const Formats& f)
{
    juce::StringArray args { "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/RESTARTAPPLICATIONS", "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS" };

    juce::StringArray components;
    if (f.standalone)
        components.add ("app");
    if (f.vst)
        components.add ("vst2");
    if (f.vst3)
        components.add ("vst3_64");
    if (f.aax)
        components.add ("aax_64");

    // With no component, for instance when only au is set, the switch is left out rather than
    // passed with an empty list.
    if (! components.isEmpty())
        args.add ("/COMPONENTS=\"" + components.joinIntoString (",") + "\"");

    args.add ("/UserDocuments=" + quotedFolder (kestro::platform::FolderKind::documents));
    args.add ("/UserDesktop=" + quotedFolder (kestro::platform::FolderKind::desktop));
    return args.joinIntoString (" ");
}

juce::ThreadPoolJob::JobStatus InstrumentInstallJob::work()
{
    if (downloadedFiles.isEmpty())
        return fail (InstallTexts::nothingDownloaded, InstallTexts::noDownloadArtifacts);

    // The unpacked installers must stay until the service has run them; the folders go
    // when the job returns.
    std::vector<ZipExtraction> extractions;
    // Keeps the order of the downloads, with the installers of one archive sorted by path among
    // themselves. An archive holding two installers followed by a plain .exe gives three entries.
    juce::Array<juce::File> installers;

    for (const auto& file : downloadedFiles)
    {
        const auto path = file.getFullPathName();

        if (path.isEmpty() || ! file.existsAsFile())
            return fail (InstallTexts::installerMissing, "Installer file not found: " + path);

        const auto extension = file.getFileExtension();

        if (extension.equalsIgnoreCase (".zip"))
        {
            auto extraction = extractZip (path, [this]
                                          { return shouldExit(); });

            if (extraction.error.isNotEmpty())
            {
                // Tested before the failure is reported, so that an unpacking stopped on request
                // ends as a cancel.
                if (extraction.cancelled)
                    return cancel();

                return fail (InstallTexts::couldNotUnpack, "Failed to decompress zip: " + extraction.error);
            }

            auto found = findInstallersIn (extraction.getExtractedFolder());
            installers.addArray (found);
            // Moved only after its folder has been searched, since a moved-from extraction can't
            // be relied on to name it.
            extractions.push_back (std::move (extraction));
        }
        else if (extension.equalsIgnoreCase (".exe"))
        {
            installers.add (file);
        }
    }

    // Files that are neither .zip nor .exe are passed over without an error; the job fails here
    // only when the whole set gave no installer.
    if (installers.isEmpty())
        return fail (InstallTexts::noUsableInstaller, "No valid .exe installer found in download set");

    if (shouldExit())
        return cancel();

    const auto commandLine = buildCommandLine (formats);

    for (int i = 0; i < installers.size(); ++i)
    {
        const auto& installer = installers.getReference (i);

        if (shouldExit())
            return cancel();

        // Run keys count from 1: a job "abc" with two installers uses "abc.1" and "abc.2", and
        // only the second is recorded as the last. The same key must go to the record and to the
        // service, as it is what links the two.
        const auto runKey = jobId + "." + juce::String (i + 1);
        recordRun (runKey, installer, i == installers.size() - 1);

        juce::String errorText;
        // The timeout of 1800000 ms, 30 minutes, is given to each installer separately, not to the
        // job as a whole.
        const auto result = service->executeInstaller (installer.getFullPathName(), commandLine, installerTimeoutMs, &errorText, runKey);

        if (result.wasOk() && ! shouldExit())
            continue;

        // A request to exit outranks the result: even a run that went well, the last one included,
        // then ends the job as cancelled and skips the steps that follow success.
        if (shouldExit())
            return cancel();

        // The service's own words when it refused a second run of an installer still running.
        if (result.getErrorMessage() == installer::PipeTexts::installerAlreadyRunning)
            return fail (installer::PipeTexts::installerAlreadyRunning, result.getErrorMessage());

        return fail (InstallTexts::installerFailed, result.getErrorMessage());
    }

    return succeed();
}
} // namespace backend
