/*
 * Follows one orphaned install as an InstallJob of its own. The base class gets the record's id
 * and state, and work() polls the service by run key until the run has ended, then leaves through
 * the base's succeed, fail or cancel. A run the service doesn't know is settled here instead. On
 * exit while a run goes on, the record is left as it is.
 */
#include "backend/OrphanedInstallJob.h"

#include "backend/DiagnosticsLog.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"

namespace backend
{
OrphanedInstallJob::OrphanedInstallJob (StateStore* store,
                                        const kestro::licensing::ProductModel& productInstalled,
                                        const juce::var& record,
                                        const juce::Array<juce::File>& downloadedFiles,
                                        juce::WeakReference<Listener> listenerToUse,
                                        ServicePtr serviceToUse,
                                        PluginScanner* scanner)
    : InstallJob (store, productInstalled, record[StateIds::jobId].toString(), std::move (listenerToUse), nullptr, scanner, "OrphanedInstallJob", { .state = record[StateIds::state].toString(), .exitCheck = ExitCheck::none, .transaction = false }),
      runService (std::move (serviceToUse)),
      runKey (record[StateIds::runKey].toString()),
      runIsLast (record[StateIds::runIsLast])
{
    setDownloadedFiles (downloadedFiles);
}

// Goes by the orphaned mark alone and keeps the store's order; several records of one product are
// all returned.
juce::Array<juce::var> OrphanedInstallJob::findOrphans (const StateStore& store)
{
    juce::Array<juce::var> orphans;

    for (const auto& record : store.getActiveJobs())
        if (record[StateIds::orphaned])
            orphans.add (record);

    return orphans;
}

juce::ThreadPoolJob::JobStatus OrphanedInstallJob::work()
{
    using State = installer::IPrivilegedInstallerService::InstallerRun::State;

    for (;;)
    {
        const auto run = runService != nullptr ? runService->queryInstallerRun (runKey) : installer::IPrivilegedInstallerService::InstallerRun();

        switch (run.state)
        {
            case State::running:
                // The exit request is looked at before every 50 ms sleep, 20 times between two
                // queries, and leaves without settling anything.
                for (int waited = 0; waited < pollIntervalMs; waited += 50)
                {
                    if (shouldExit())
                        return jobHasFinished;

                    juce::Thread::sleep (50);
                }

                // Inside the switch this continues the outer loop, which asks the service again.
                continue;

            case State::completed:
                if (runIsLast)
                    return succeed();

                // The run itself completed, but later installers never ran, so the install can't
                // count as done.
                return fail (InstallTexts::interruptedBetweenInstallers, "The app stopped before every installer had run");

            case State::failed:
                return fail (InstallTexts::installerFailed, run.detail);

            case State::cancelled:
                return cancel();

            case State::unknown:
                return settleUnknown();
        }
    }
}

juce::ThreadPoolJob::JobStatus OrphanedInstallJob::settleUnknown()
{
    // Neither a success nor a failure can be claimed; what the disk holds now is what the
    // catalog shows.
    reportFailure (InstallTexts::outcomeUnknown, "The helper doesn't know the installer run " + runKey, "install", product.title, jobId);
    // The match on job id keeps this from settling other active jobs. The record is settled before
    // the scan and the notice, so neither finds it still active.
    stateStore->settleActiveJobs (JobStates::outcomeUnknown, InstallTexts::outcomeUnknown, [this] (const juce::var& record)
                                  { return record[StateIds::jobId].toString() == jobId; });
    scanInstalledPlugin();
    postFinishedMessage (JobOutcome::failed (InstallTexts::outcomeUnknown));
    return jobHasFinished;
}
} // namespace backend
