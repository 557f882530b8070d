#pragma once

#include "backend/UninstallJob.h"

namespace backend
{
/** Removes an instrument: deletes its preset-browser library through the privileged service
        and runs its uninstaller silently there. */
class InstrumentUninstallJob : public UninstallJob
{
public:
    InstrumentUninstallJob (StateStore* stateStore,
                            const kestro::licensing::ProductModel& product,
                            const juce::String& jobId,
                            juce::WeakReference<UninstallJob::Listener> listener,
                            ServicePtr service);

    static constexpr int uninstallerTimeoutMs = 300000;

private:
    JobStatus work() override;

    /** Runs the uninstaller; empty when it ran without error. */
    juce::String runUninstaller();

    JUCE_DECLARE_NON_COPYABLE (InstrumentUninstallJob)
};
} // namespace backend
