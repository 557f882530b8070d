#include "backend/UninstallJob.h"

#include "backend/DiagnosticsLog.h"
#include "backend/StateStore.h"

#include <juce_events/juce_events.h>

namespace backend
{
UninstallJob::UninstallJob (StateStore* store,
                            const kestro::licensing::ProductModel& productToRemove,
                            const juce::String& id,
                            juce::WeakReference<Listener> listenerToUse,
                            ServicePtr serviceToUse,
                            const juce::String& namePrefix)
    : juce::ThreadPoolJob (namePrefix + "-" + id),
      stateStore (store),
      product (productToRemove),
      jobId (id),
      listener (std::move (listenerToUse)),
      service (std::move (serviceToUse))
{
    addListener (this);
}

UninstallJob::~UninstallJob()
{
    removeListener (this);
    service.reset();
}

void UninstallJob::exitSignalSent()
{
    if (service == nullptr)
        return;

    juce::Thread::launch ([keptService = service]
                          { keptService->terminateInstaller (0); });
}

void UninstallJob::postStartedMessage()
{
    if (listener.get() == nullptr)
        return;

    juce::MessageManager::callAsync ([target = listener, id = jobId, copy = product]
                                     {
                                             if (auto* l = target.get())
                                                 l->onUninstallStarted (id, copy); });
}

void UninstallJob::postFinishedMessage (juce::Result result)
{
    if (listener.get() == nullptr)
        return;

    juce::MessageManager::callAsync ([target = listener, id = jobId, copy = product, result]
                                     {
                                             if (auto* l = target.get())
                                                 l->onUninstallFinished (id, copy, result); });
}

juce::ThreadPoolJob::JobStatus UninstallJob::succeed()
{
    stateStore->markJobCompleted (jobId);
    postFinishedMessage (juce::Result::ok());
    return finishedStatus();
}

juce::ThreadPoolJob::JobStatus UninstallJob::fail (const juce::String& customerMessage, const juce::String& detail)
{
    reportFailure (customerMessage, detail.isEmpty() ? customerMessage : detail, "uninstall", product.title, jobId);
    stateStore->markJobFailed (jobId, customerMessage);
    postFinishedMessage (juce::Result::fail (customerMessage));
    return finishedStatus();
}

juce::ThreadPoolJob::JobStatus UninstallJob::cancel()
{
    stateStore->markJobCancelled (jobId, UninstallTexts::cancelledError);
    postFinishedMessage (juce::Result::fail (UninstallTexts::cancelledResult));
    return finishedStatus();
}
} // namespace backend
