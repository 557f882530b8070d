#include "JucePluginScanAdapter.h"
#include "PluginScanCoordinator.h"
#include "PluginScanWorker.h"

namespace backend::scanning
{
namespace
{
    /** Coordinators are made and deleted on the message thread, where JUCE keeps its Linux child
        processes (a set that a message-thread timer walks without a lock). */
    void discard (std::unique_ptr<ipc::PluginScanCoordinator>& coordinator)
    {
        if (coordinator == nullptr)
            return;

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr || mm->isThisTheMessageThread())
        {
            coordinator.reset();
            return;
        }

        // The message owns it from here; if it can't be posted, it goes here after all.
        juce::MessageManager::callAsync ([owned = std::shared_ptr<ipc::PluginScanCoordinator> (std::move (coordinator))]() mutable
                                         { owned.reset(); });
    }
} // namespace

JucePluginScanAdapter::JucePluginScanAdapter() = default;

JucePluginScanAdapter::~JucePluginScanAdapter()
{
    discard (coordinator);
}

std::unique_ptr<ipc::PluginScanCoordinator> JucePluginScanAdapter::startCoordinator() const
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr)
        return {};

    if (mm->isThisTheMessageThread())
        return std::make_unique<ipc::PluginScanCoordinator>();

    // Worker processes are started on the message thread only; wait for it in slices so a stop
    // request is still noticed.
    struct Launch
    {
        juce::WaitableEvent done;
        std::mutex lock;
        std::unique_ptr<ipc::PluginScanCoordinator> made;
        bool abandoned = false;
    };

    auto launch = std::make_shared<Launch>();

    const auto posted = juce::MessageManager::callAsync ([launch]
                                                         {
            auto made = std::make_unique<ipc::PluginScanCoordinator>();

            {
                const std::lock_guard<std::mutex> l (launch->lock);

                if (! launch->abandoned)
                    launch->made = std::move (made);
            }

            launch->done.signal(); });

    if (! posted)
        return {};

    while (! launch->done.wait (waitSliceMs))
    {
        if (shouldExit())
        {
            const std::lock_guard<std::mutex> l (launch->lock);
            launch->abandoned = true;
            return std::move (launch->made);
        }
    }

    const std::lock_guard<std::mutex> l (launch->lock);
    return std::move (launch->made);
}

bool JucePluginScanAdapter::findPluginTypesFor (juce::AudioPluginFormat& format,
                                                juce::OwnedArray<juce::PluginDescription>& result,
                                                const juce::String& fileOrIdentifier)
{
    const auto request = ipc::PluginScanWorker::makeRequest (format.getName(), fileOrIdentifier);

    // A worker that ended while idle is often noticed only after the next request went out (its loss
    // shows through missed pings), so one loss gets the file a second, fresh worker; a file that
    // takes down both is the one to blame.
    for (int lossesLeft = 1;; --lossesLeft)
    {
        for (int attempt = 0;; ++attempt)
        {
            if (coordinator == nullptr)
                coordinator = startCoordinator();

            // No worker (never started, or the launch was cancelled): the file counts as scanned with nothing.
            if (coordinator == nullptr)
                return true;

            if (coordinator->sendRequest (request))
                break;

            // A worker that never started fares the same for every file; don't start one per file.
            if (! coordinator->isConnected())
                return true;

            // The worker was lost while idle, so this file never reached it: a new worker gets it once.
            discard (coordinator);

            if (attempt > 0)
                return true;
        }

        for (;;)
        {
            if (shouldExit())
                return true;

            std::unique_ptr<juce::XmlElement> reply;

            switch (coordinator->waitForReply (waitSliceMs, reply))
            {
                case ipc::PluginScanCoordinator::WaitOutcome::nothingYet:
                    continue;

                case ipc::PluginScanCoordinator::WaitOutcome::workerLost:
                    reply.reset();
                    discard (coordinator);

                    if (lossesLeft > 0)
                        break;

                    return false;

                case ipc::PluginScanCoordinator::WaitOutcome::reply:
                    if (reply != nullptr)
                    {
                        for (auto* child : reply->getChildIterator())
                        {
                            auto description = std::make_unique<juce::PluginDescription>();

                            if (description->loadFromXml (*child))
                                result.add (description.release());
                        }
                    }

                    return true;
            }

            if (coordinator == nullptr)
                break;
        }
    }
}

void JucePluginScanAdapter::scanFinished()
{
    discard (coordinator);
}
} // namespace backend::scanning
