/*
 * Gives install jobs their shared steps: start and end notices to the listener, a saved record of
 * each installer run, and the cleanup and scan after success. A derived job hands over its files
 * with setDownloadedFiles, then calls recordRun before each installer it starts. On success
 * beforeCompleted leads to afterSuccessfulInstall, which uses the folder noted earlier to delete
 * downloads and then scans. The free functions at the end hold no job state and can be used
 * without a job.
 */
#include "backend/InstallJob.h"

#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"

namespace backend
{
InstallJob::InstallJob (StateStore* store,
                        const kestro::licensing::ProductModel& productToInstall,
                        const juce::String& id,
                        juce::WeakReference<Listener> listenerToUse,
                        ServicePtr serviceToUse,
                        PluginScanner* scanner,
                        const juce::String& namePrefix,
                        Opening opening)
    : ProductJob (namePrefix,
                  store,
                  productToInstall,
                  id,
                  std::move (serviceToUse),
                  std::move (opening),
                  { .failureKind = "install", .cancelError = InstallTexts::installCancelled, .cancelResult = InstallTexts::installCancelled }),
      listener (std::move (listenerToUse)),
      pluginScanner (scanner)
{
}

void InstallJob::postStartedMessage()
{
    // Id and product are copied into the message because it runs later on the message thread, when
    // the job may already be gone.
    postTo (listener, [id = jobId, copy = product] (Listener& l)
            { l.onInstallStarted (id, copy); });
}

void InstallJob::postFinishedMessage (const JobOutcome& outcome)
{
    postTo (listener, [id = jobId, copy = product, outcome] (Listener& l)
            { l.onInstallFinished (id, copy, outcome); });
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
    // The first file's folder stands for the whole set, so the files are expected to lie together.
    // An empty list resets the folder to an empty File.
    downloadFolder = files.isEmpty() ? juce::File() : files.getFirst().getParentDirectory();
}

void InstallJob::recordRun (const juce::String& runKey, const juce::File& installer, bool isLast, const juce::NamedValueSet& more)
{
    // Nothing owns this object until juce::var takes it over below, so no early return may come in
    // between.
    auto* fields = new juce::DynamicObject();
    fields->setProperty (StateIds::filePath, installer.getFullPathName());
    fields->setProperty (StateIds::runKey, runKey);
    fields->setProperty (StateIds::runIsLast, isLast);

    // Set last, so a field of the caller's that shares a name with one of the three above replaces
    // it.
    for (const auto& field : more)
        fields->setProperty (field.name, field.value);

    stateStore->updateJob (jobId, juce::var (fields), true);

    // Saved here, not left to the saving thread; should it fail, that thread tries again.
    stateStore->save();
}

void InstallJob::scanInstalledPlugin()
{
    scanProductPlugins (pluginScanner, *stateStore, product, [this]
                        { return shouldExit(); });
}

//==============================================================================
void scanProductPlugins (PluginScanner* scanner, StateStore& store, kestro::licensing::ProductModel& product, const std::function<bool()>& shouldExit)
{
    // Without a scanner or a plug-in name there is nothing to look for, and the stored scan stays
    // untouched.
    if (scanner == nullptr || product.pluginName.isEmpty())
        return;

    // Asks for every format whatever the install chose, so plug-ins already there in another
    // format are looked for too.
    PluginScanner::ScanOptions everyFormat;
    everyFormat.scanVst3 = true;
    everyFormat.scanVst2 = true;
    everyFormat.scanAax = true;

    auto [result, scan] = scanner->scanTargeted (product, store.getScanRoots(), everyFormat, shouldExit);

    // A failed scan leaves the stored scan as it was; the install itself has succeeded.
    if (result.wasOk())
        store.mergeIntoLatestScan (scan);
}

//==============================================================================
void sortFilesByPath (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               {
                       const auto& pa = a.getFullPathName();
                       const auto& pb = b.getFullPathName();
                       // Paths that differ only in case compare equal here, so the second
                       // comparison decides and the order never depends on how the files were
                       // found. In one folder, b.exe, a.exe and A.exe become A.exe, a.exe, b.exe,
                       // as 'A' is 65 and 'a' is 97.
                       const auto byCase = pa.compareIgnoreCase (pb);
                       return byCase != 0 ? byCase < 0 : pa.compare (pb) < 0; });
}

juce::Array<juce::File> findInstallersIn (const juce::File& folder)
{
    juce::Array<juce::File> found;

    if (folder == juce::File())
        return found;

    // Goes through subfolders and follows symbolic links, so installers nested deep in an unpacked
    // archive are found.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::yes))
        if (f.getFileExtension().equalsIgnoreCase (".exe"))
            found.add (f);

    sortFilesByPath (found);
    return found;
}
} // namespace backend
