#pragma once

#include "backend/InstallJob.h"

namespace backend
{
/** Follows an install whose program ended while the service ran its installer: a record the
        state's load kept active and marked "orphaned". It asks the service how the run stands
        until the run has ended, then settles the record as the run went: completed (with the
        step after every successful install), failed with the service's words, cancelled, or,
        when the service can't tell (it was started again since), as of unknown outcome.

        Starting no installer and stopping none: told to exit (the program closing) it leaves
        the record as it is, for the next start to follow.
    */
class OrphanedInstallJob : public InstallJob
{
public:
    OrphanedInstallJob (StateStore* stateStore,
                        const kestro::licensing::ProductModel& product,
                        const juce::var& record,
                        const juce::Array<juce::File>& downloadedFiles,
                        juce::WeakReference<Listener> listener,
                        ServicePtr service,
                        PluginScanner* pluginScanner);

    /** The store's active records of installs that an ended program left running. */
    static juce::Array<juce::var> findOrphans (const StateStore& stateStore);

    /** How often the service is asked while the run goes on. */
    static constexpr int pollIntervalMs = 1000;

private:
    JobStatus work() override;
    JobStatus settleUnknown();

    // Not handed to the base: a job told to exit there stops the service's installers.
    const ServicePtr runService;
    const juce::String runKey;
    const bool runIsLast;

    JUCE_DECLARE_NON_COPYABLE (OrphanedInstallJob)
};
} // namespace backend
