#pragma once

#include "account/ProductModel.h"
#include "backend/installer/IPrivilegedInstallerService.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace backend
{
class StateStore;

/** Base of the uninstall jobs: posts the started and finished notices, ends a job in
        exactly one of three ways, and stops a running uninstaller when asked to exit. */
class UninstallJob : public juce::ThreadPoolJob,
                     private juce::Thread::Listener
{
public:
    using ServicePtr = std::shared_ptr<installer::IPrivilegedInstallerService>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) = 0;
        virtual void onUninstallFinished (juce::String jobId, const kestro::licensing::ProductModel& product, juce::Result result) = 0;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Listener)
    };

    UninstallJob (StateStore* stateStore,
                  const kestro::licensing::ProductModel& product,
                  const juce::String& jobId,
                  juce::WeakReference<Listener> listener,
                  ServicePtr service,
                  const juce::String& namePrefix);

    ~UninstallJob() override;

    const juce::String& getJobId() const noexcept { return jobId; }

protected:
    virtual JobStatus finishedStatus() { return jobHasFinished; }

    void postStartedMessage();
    void postFinishedMessage (juce::Result result);

    JobStatus succeed();
    JobStatus fail (const juce::String& customerMessage, const juce::String& detail);
    JobStatus cancel();

    StateStore* const stateStore;
    kestro::licensing::ProductModel product;
    const juce::String jobId;
    juce::WeakReference<Listener> listener;
    ServicePtr service;

private:
    void exitSignalSent() override;

    JUCE_DECLARE_NON_COPYABLE (UninstallJob)
};

namespace UninstallTexts
{
    inline const char* const cancelledError = "Uninstall cancelled by user.";
    inline const char* const cancelledResult = "Uninstall cancelled";
} // namespace UninstallTexts
} // namespace backend
