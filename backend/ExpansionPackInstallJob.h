#pragma once

#include "backend/InstallJob.h"

namespace backend
{
/** Installs a sound expansion pack through its own installer: finds the installer, stages it
        when it lies outside our temporary folder, has the privileged service run it silently,
        then reads the receipt the installer wrote and stores the pack's location. */
class ExpansionPackInstallJob : public InstallJob
{
public:
    ExpansionPackInstallJob (StateStore* stateStore,
                             const kestro::licensing::ProductModel& product,
                             const juce::String& jobId,
                             const juce::Array<juce::File>& downloadedFiles,
                             juce::WeakReference<InstallJob::Listener> listener,
                             ServicePtr service,
                             PluginScanner* pluginScanner);

    /** Copies the installer into "pkgs" below the temporary root unless it already lies
            there, runs it under the run key, and removes "pkgs" again whatever happened.
            beforeRun is given what will run, just before the service is asked to. */
    static juce::Result stageAndRunInstaller (installer::IPrivilegedInstallerService& service,
                                              const juce::File& installer,
                                              const juce::String& runKey = {},
                                              const std::function<void (const juce::File&)>& beforeRun = nullptr);

    /** Takes the receipt the pack's installer wrote (the one not among receiptsBefore) and
        stores its location for the product; the receipt's error text when there is none. A
        location stored already that holds the pack's content counts as found: a program can
        end after taking the receipt. */
    static juce::String takeInstalledLocation (StateStore& store, const kestro::licensing::ProductModel& product, const juce::StringArray& receiptsBefore);

    /** The temporary root the installers run from. */
    static juce::File getInstallerTempFolder();

    static constexpr int installerTimeoutMs = 300000;

private:
    JobStatus work() override;

    /** Ends the job for a work error: cancelled, or failed with the text that fits. */
    JobStatus endWithError (const juce::String& error);

    const juce::Array<juce::File> downloadedFiles;

    JUCE_DECLARE_NON_COPYABLE (ExpansionPackInstallJob)
};
} // namespace backend
