#pragma once

#include "backend/UninstallJob.h"

namespace backend
{
/** Removes a sound expansion pack: the privileged service deletes the pack's content file in
        its stored location, then the location is forgotten. */
class ExpansionPackUninstallJob : public UninstallJob
{
public:
    ExpansionPackUninstallJob (StateStore* stateStore,
                               const kestro::licensing::ProductModel& product,
                               const juce::String& jobId,
                               juce::WeakReference<UninstallJob::Listener> listener,
                               ServicePtr service);

private:
    JobStatus work() override;

    JUCE_DECLARE_NON_COPYABLE (ExpansionPackUninstallJob)
};
} // namespace backend
