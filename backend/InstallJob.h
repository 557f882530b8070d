#pragma once

#include "account/ProductModel.h"
#include "backend/installer/IPrivilegedInstallerService.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace backend
{
class StateStore;
class PluginScanner;

/** Base of the install jobs. Holds what every install needs, posts the started and
        finished notices to the message thread, ends a job in exactly one of three ways
        (succeed, fail, cancel), runs the step after a successful install, and stops a running
        installer when the pool asks the job to exit.
    */
class InstallJob : public juce::ThreadPoolJob,
                   private juce::Thread::Listener
{
public:
    using ServicePtr = std::shared_ptr<installer::IPrivilegedInstallerService>;

    /** Told of start and end on the message thread; held weakly, so it may go at any time. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) = 0;
        virtual void onInstallFinished (juce::String jobId, const kestro::licensing::ProductModel& product, juce::Result result) = 0;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Listener)
    };

    InstallJob (StateStore* stateStore,
                const kestro::licensing::ProductModel& product,
                const juce::String& jobId,
                juce::WeakReference<Listener> listener,
                ServicePtr service,
                PluginScanner* pluginScanner,
                const juce::String& namePrefix);

    ~InstallJob() override;

    const juce::String& getJobId() const noexcept { return jobId; }

protected:
    /** Deletes the downloaded files and scans the product's plug-ins. */
    virtual void afterSuccessfulInstall();

    /** What every ending of the job returns. */
    virtual JobStatus finishedStatus() { return jobHasFinished; }

    void postStartedMessage();
    void postFinishedMessage (juce::Result result);

    JobStatus succeed();
    JobStatus fail (const juce::String& customerMessage, const juce::String& detail);
    JobStatus cancel();
    JobStatus cancelWith (const juce::String& text);

    void scanInstalledPlugin();

    /** Notes where the job's downloads lie; only files there are deleted after success. */
    void setDownloadedFiles (const juce::Array<juce::File>& files);

    StateStore* const stateStore;
    kestro::licensing::ProductModel product;
    const juce::String jobId;
    juce::WeakReference<Listener> listener;
    ServicePtr service;
    PluginScanner* const pluginScanner;

private:
    juce::File downloadFolder;

    void exitSignalSent() override;

    JUCE_DECLARE_NON_COPYABLE (InstallJob)
};

/** Brackets a job's privileged work: begins a transaction when made and always ends it when
        it goes, also when the begin failed. */
class ScopedInstallerTransaction
{
public:
    explicit ScopedInstallerTransaction (installer::IPrivilegedInstallerService* service);
    ~ScopedInstallerTransaction();

    const juce::Result& getBeginResult() const noexcept { return beginResult; }

private:
    installer::IPrivilegedInstallerService* const service;
    juce::Result beginResult;

    JUCE_DECLARE_NON_COPYABLE (ScopedInstallerTransaction)
};

/** Texts shared by the install and uninstall jobs. */
namespace InstallTexts
{
    inline const char* const lostConnection = "Lost connection to the install helper. Restart the app and try again.";
    inline const char* const transactionFailedPrefix = "Failed to start privileged transaction: ";
    inline const char* const installCancelled = "Install cancelled by user.";
    inline const char* const nothingDownloaded = "Nothing was downloaded for this product. Try again.";
    inline const char* const noDownloadArtifacts = "No download artifacts";
    inline const char* const installerMissing = "The downloaded installer is missing. Try downloading again.";
    inline const char* const couldNotUnpack = "Couldn't unpack the download. Try again.";
    inline const char* const noUsableInstaller = "The download didn't include a usable installer. Try again or contact support.";
    inline const char* const generalInstallFailure = "Something went wrong while installing. Please try again. If it keeps failing, contact support.";
    inline const char* const generalUninstallFailure = "Something went wrong while uninstalling. Please try again. If it keeps failing, contact support.";
} // namespace InstallTexts

/** Orders found files the same way on every machine: full path ignoring case, then by code point. */
void sortFilesByPath (juce::Array<juce::File>& files);

/** Every file below folder whose extension is ".exe" in any case, in sortFilesByPath order. */
juce::Array<juce::File> findInstallersIn (const juce::File& folder);
} // namespace backend
