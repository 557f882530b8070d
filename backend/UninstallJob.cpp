/*
 * Passes the uninstall wording and the listener to the shared job base and turns its two
 * notification hooks into listener calls. There is no removal code here.
 */
#include "backend/UninstallJob.h"

namespace backend
{
UninstallJob::UninstallJob (StateStore* store,
                            const kestro::licensing::ProductModel& productToRemove,
                            const juce::String& id,
                            juce::WeakReference<Listener> listenerToUse,
                            ServicePtr serviceToUse,
                            const juce::String& namePrefix,
                            Opening opening)
    : ProductJob (namePrefix,
                  store,
                  productToRemove,
                  id,
                  std::move (serviceToUse),
                  std::move (opening),
                  { .failureKind = "uninstall", .cancelError = UninstallTexts::cancelledError, .cancelResult = UninstallTexts::cancelledResult }),
      listener (std::move (listenerToUse))
{
}

void UninstallJob::postStartedMessage()
{
    // Copies are captured instead of this, so the message does not depend on the job still
    // existing when it is delivered.
    postTo (listener, [id = jobId, copy = product] (Listener& l)
            { l.onUninstallStarted (id, copy); });
}

void UninstallJob::postFinishedMessage (const JobOutcome& outcome)
{
    // outcome is a reference to the caller's object, so it is copied into the message too.
    postTo (listener, [id = jobId, copy = product, outcome] (Listener& l)
            { l.onUninstallFinished (id, copy, outcome); });
}
} // namespace backend
