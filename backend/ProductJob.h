#pragma once

#include "account/ProductModel.h"
#include "backend/JobOutcome.h"
#include "backend/installer/IPrivilegedInstallerService.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace backend
{
class StateStore;

/** Base of the download, install and uninstall jobs: one product, one job record.

    runJob takes the opening steps (record state, started notice, exit check, service
    transaction) in the order the job's Opening gives, then runs the job's work. Every job
    ends in exactly one of three ways (succeed, fail, cancel), each settling the record and
    posting the finished notice. When the job holds a service client, being told to exit
    stops the installers the service runs.
    */
class ProductJob : public juce::ThreadPoolJob,
                   private juce::Thread::Listener
{
public:
    using ServicePtr = std::shared_ptr<installer::IPrivilegedInstallerService>;

    /** Where the job looks whether it was told to exit before its work. */
    enum class ExitCheck
    {
        none,
        first, // before anything else: a job cancelled there posts no started notice
        afterStart, // after the state and the started notice
        afterTransaction
    };

    /** The opening steps of a job, taken in this order unless stated. */
    struct Opening
    {
        juce::String state; // the record's state while the job works
        bool noticeFirst = false; // started notice before the state, else after it
        ExitCheck exitCheck = ExitCheck::afterStart;
        bool transaction = true; // open a service transaction that lasts until the job returns
    };

    /** What distinguishes the endings of one family of jobs. */
    struct Endings
    {
        juce::String failureKind; // the failure record's kind
        juce::String cancelError; // the record's error when cancelled
        juce::String cancelResult; // the finished notice's text when cancelled
    };

    /** The job's thread-pool name is namePrefix + "-" + jobId. */
    ProductJob (const juce::String& namePrefix,
                StateStore* stateStore,
                const kestro::licensing::ProductModel& product,
                const juce::String& jobId,
                ServicePtr service,
                Opening opening,
                Endings endings);

    ~ProductJob() override;

    JobStatus runJob() final;

    const juce::String& getJobId() const noexcept { return jobId; }

protected:
    /** The job's own work, after the opening steps; ends with succeed, fail or cancel. */
    virtual JobStatus work() = 0;

    virtual void postStartedMessage() = 0;
    virtual void postFinishedMessage (const JobOutcome& outcome) = 0;

    /** Around marking the record completed, for steps of a successful job. */
    virtual void beforeCompleted() {}
    virtual void afterCompleted() {}

    /** First step of a failure or cancel, for what the job must undo. */
    virtual void discardWork() {}

    JobStatus succeed();
    JobStatus fail (const juce::String& customerMessage, const juce::String& detail);
    JobStatus cancel();
    JobStatus cancelWith (const juce::String& text);

    /** Posts call (listener&) to the message thread; dropped there when the listener has gone.
        The reference is only read on the message thread, where listeners are deleted. */
    template <typename ListenerType, typename Call>
    static void postTo (const juce::WeakReference<ListenerType>& listener, Call&& call)
    {
        juce::MessageManager::callAsync ([target = listener, call = std::forward<Call> (call)]() mutable
                                         {
            if (auto* l = target.get())
                call (*l); });
    }

    StateStore* const stateStore;
    kestro::licensing::ProductModel product;
    const juce::String jobId;
    ServicePtr service;

private:
    JobStatus settleCancelled (const juce::String& error, const juce::String& resultText);
    void exitSignalSent() override;

    const Opening opening;
    const Endings endings;
    std::atomic<bool> ended { false }; // succeeded, failed or cancelled: nothing of its own left to stop

    JUCE_DECLARE_NON_COPYABLE (ProductJob)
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
    /** The service was never registered on this machine, and registering it needs an administrator. */
    inline const char* const helperNotSetUp = "This app needs a helper to install products, and an administrator has to set this computer up for it once "
                                              "(see \"Setting up a Linux machine\" in this app's README).";
    inline const char* const transactionFailedPrefix = "Failed to start privileged transaction: ";
    inline const char* const installCancelled = "Install cancelled by user.";
    inline const char* const nothingDownloaded = "Nothing was downloaded for this product. Try again.";
    inline const char* const noDownloadArtifacts = "No download artifacts";
    inline const char* const installerMissing = "The downloaded installer is missing. Try downloading again.";
    inline const char* const couldNotUnpack = "Couldn't unpack the download. Try again.";
    inline const char* const noUsableInstaller = "The download didn't include a usable installer. Try again or contact support.";
    inline const char* const installerFailed = "The installer didn't finish successfully. Try again. If it keeps failing, contact support.";
    inline const char* const interruptedBetweenInstallers = "The app stopped before the install was complete. Try again.";
    inline const char* const outcomeUnknown = "The app was closed while installing, and whether the install finished isn't known. "
                                              "If the product doesn't show as installed, install it again.";
    /** The same for several products at once. */
    inline const char* const outcomeUnknownOfSeveral = "The app was closed while installing these products, and whether their installs finished isn't known. "
                                                       "If one of them doesn't show as installed, install it again.";
    inline const char* const generalInstallFailure = "Something went wrong while installing. Please try again. If it keeps failing, contact support.";
    inline const char* const generalUninstallFailure = "Something went wrong while uninstalling. Please try again. If it keeps failing, contact support.";
} // namespace InstallTexts
} // namespace backend
