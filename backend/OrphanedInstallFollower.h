#pragma once

#include "backend/InstallJob.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace backend
{
class PluginScanner;
class StateStore;

/** Follows the installs whose program ended while the service ran their installers: the active
    records a load kept and marked "orphaned", of this user, one per product. One job asks the
    service how each run stands, all of them in every round, until every run has ended, and
    settles each record as its run went: completed (with the step after every successful
    install; an expansion pack's location taken from the receipt its installer wrote), failed
    with the service's words, or cancelled. Of the runs the service can't tell of (it was
    started again since), those whose product a scan then finds installed at the version the
    install was for, or whose pack's receipt is there, settle as completed; the rest settle
    together as of unknown outcome, with one notice for all.

    Starting no installer and stopping none: told to exit (the program closing) it leaves the
    records it still follows as they are, for the next start to follow.
    */
class OrphanedInstallFollower : public juce::ThreadPoolJob
{
public:
    using ServicePtr = std::shared_ptr<installer::IPrivilegedInstallerService>;

    /** One install to follow: its product, its record and where its downloads lie. */
    struct Install
    {
        kestro::licensing::ProductModel product;
        juce::var record;
        juce::Array<juce::File> downloadedFiles;
    };

    OrphanedInstallFollower (StateStore& stateStore,
                             std::vector<Install> installs,
                             juce::WeakReference<InstallJob::Listener> listener,
                             ServicePtr service,
                             PluginScanner* pluginScanner);

    /** Copies of the store's orphaned records that this program follows: its user's, which the
        load adopted for it (another user's program, or another program of this user that
        adopted them first, follows the others), the last one added of each product. */
    static juce::Array<juce::var> findOrphans (const StateStore& stateStore);

    /** How often the service is asked while runs go on. */
    static constexpr int pollIntervalMs = 1000;

    JobStatus runJob() override;

private:
    struct Followed
    {
        kestro::licensing::ProductModel product;
        juce::String jobId, runKey, version;
        bool runIsLast = false;
        juce::File downloadFolder;
        juce::StringArray receiptsBefore; // an expansion pack's: its installer's receipt is the one not among them
    };

    using Run = installer::IPrivilegedInstallerService::InstallerRun;

    /** Settles the record as the run ended; false while the run goes on or its end is unknown. */
    bool settleEnded (const Followed& install, const Run& run);
    /** The step after every successful install but the scan, then the record completed. */
    void settleCompleted (const Followed& install);
    void settleUnknown (const std::vector<const Followed*>& unknown);
    void postFinished (const Followed& install, const JobOutcome& outcome);
    bool waitForNextRound();

    StateStore& stateStore;
    std::vector<Followed> installs;
    juce::WeakReference<InstallJob::Listener> listener;
    const ServicePtr service;
    PluginScanner* const pluginScanner;

    JUCE_DECLARE_NON_COPYABLE (OrphanedInstallFollower)
};
} // namespace backend
