/*
 * Reports the start and the end of an uninstall to a weakly held listener, on behalf of the jobs
 * that derive from it. The two protected overrides build the messages, and the text constants at
 * the end word a cancelled job.
 */
#pragma once

#include "backend/ProductJob.h"

#include <juce_core/juce_core.h>

namespace backend
{
/** Base of the uninstall jobs: tells an uninstall listener. */
class UninstallJob : public ProductJob
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) = 0;
        virtual void onUninstallFinished (juce::String jobId, const kestro::licensing::ProductModel& product, const JobOutcome& outcome) = 0;

    private:
        // Lets a job refer to the listener without owning it: the reference turns null when the
        // listener is destroyed.
        JUCE_DECLARE_WEAK_REFERENCEABLE (Listener)
    };

    UninstallJob (StateStore* stateStore,
                  const kestro::licensing::ProductModel& product,
                  const juce::String& jobId,
                  juce::WeakReference<Listener> listener,
                  ServicePtr service,
                  const juce::String& namePrefix,
                  Opening opening);

protected:
    void postStartedMessage() override;
    void postFinishedMessage (const JobOutcome& outcome) override;

    // May turn null while the job runs, so a derived job must not keep a raw pointer taken from
    // it.
    juce::WeakReference<Listener> listener;

private:
    JUCE_DECLARE_NON_COPYABLE (UninstallJob)
};

namespace UninstallTexts
{
    inline const char* const cancelledError = "Uninstall cancelled by user.";
    inline const char* const cancelledResult = "Uninstall cancelled";
} // namespace UninstallTexts
} // namespace backend
