#include "backend/ProductJob.h"

#include "backend/DiagnosticsLog.h"
#include "backend/StateStore.h"
#include "backend/installer/HelperLifecycle.h"

#include <system_error>
#include <thread>

namespace backend
{
ProductJob::ProductJob (const juce::String& namePrefix,
                        StateStore* store,
                        const kestro::licensing::ProductModel& productOfJob,
                        const juce::String& id,
                        ServicePtr serviceToUse,
                        Opening openingSteps,
                        Endings jobEndings)
    : juce::ThreadPoolJob (namePrefix + "-" + id),
      stateStore (store),
      product (productOfJob),
      jobId (id),
      service (std::move (serviceToUse)),
      opening (std::move (openingSteps)),
      endings (std::move (jobEndings))
{
    addListener (this);
}

ProductJob::~ProductJob()
{
    removeListener (this);
    service.reset();
}

juce::ThreadPoolJob::JobStatus ProductJob::runJob()
{
    if (opening.exitCheck == ExitCheck::first && shouldExit())
        return cancel();

    if (opening.noticeFirst)
    {
        postStartedMessage();
        stateStore->setJobState (jobId, opening.state);
    }
    else
    {
        stateStore->setJobState (jobId, opening.state);
        postStartedMessage();
    }

    if (opening.exitCheck == ExitCheck::afterStart && shouldExit())
        return cancel();

    if (! opening.transaction)
        return work();

    const ScopedInstallerTransaction transaction (service.get());

    if (transaction.getBeginResult().failed())
    {
        // Without the service's copy in its program folder there never was a connection to lose.
        const bool setUp = installer::HelperLifecycle::getServiceExecutableFile().existsAsFile();
        return fail (setUp ? InstallTexts::lostConnection : InstallTexts::helperNotSetUp,
                     InstallTexts::transactionFailedPrefix + transaction.getBeginResult().getErrorMessage());
    }

    if (opening.exitCheck == ExitCheck::afterTransaction && shouldExit())
        return cancel();

    return work();
}

void ProductJob::exitSignalSent()
{
    // The stop reaches every run of this user's, so a job that has ended (told to exit as its
    // manager goes) sends none: it would stop another program's installer.
    if (service == nullptr || ended)
        return;

    // The job's own connection is busy for as long as the installer runs, so the stop
    // goes out from a thread of its own, over a connection of its own. Not juce::Thread::launch:
    // its thread can end and delete itself while the launching call still holds that thread's
    // start lock.
    try
    {
        std::thread ([keptService = service]
                     { keptService->terminateInstaller (0); })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the job still ends once the installer does.
    }
}

juce::ThreadPoolJob::JobStatus ProductJob::succeed()
{
    ended = true;
    beforeCompleted();
    stateStore->markJobCompleted (jobId);
    afterCompleted();
    postFinishedMessage (JobOutcome::succeeded());
    return jobHasFinished;
}

juce::ThreadPoolJob::JobStatus ProductJob::fail (const juce::String& customerMessage, const juce::String& detail)
{
    ended = true;
    discardWork();
    reportFailure (customerMessage, detail.isEmpty() ? customerMessage : detail, endings.failureKind, product.title, jobId);
    stateStore->markJobFailed (jobId, customerMessage);
    postFinishedMessage (JobOutcome::failed (customerMessage));
    return jobHasFinished;
}

juce::ThreadPoolJob::JobStatus ProductJob::cancel() { return settleCancelled (endings.cancelError, endings.cancelResult); }

juce::ThreadPoolJob::JobStatus ProductJob::cancelWith (const juce::String& text) { return settleCancelled (text, text); }

juce::ThreadPoolJob::JobStatus ProductJob::settleCancelled (const juce::String& error, const juce::String& resultText)
{
    ended = true;
    discardWork();
    stateStore->markJobCancelled (jobId, error);
    postFinishedMessage (JobOutcome::cancelled (resultText));
    return jobHasFinished;
}

//==============================================================================
ScopedInstallerTransaction::ScopedInstallerTransaction (installer::IPrivilegedInstallerService* serviceToUse)
    : service (serviceToUse),
      beginResult (service != nullptr ? service->beginNewTransaction()
                                      : juce::Result::fail ("Failed to connect to Corvane service"))
{
}

ScopedInstallerTransaction::~ScopedInstallerTransaction()
{
    if (service != nullptr)
        service->endTransaction();
}
} // namespace backend
