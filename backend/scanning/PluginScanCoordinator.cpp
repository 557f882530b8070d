#include "PluginScanCoordinator.h"

#include "platform/FileInfo.h"
#include "platform/ForkedChild.h"
#include "shared/BoundedXml.h"

#include <chrono>

namespace backend::scanning::ipc
{
juce::File PluginScanCoordinator::workerExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

PluginScanCoordinator::PluginScanCoordinator()
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    const auto exe = workerExecutable();

    // A program that can't be started would block each later send for the whole time-out.
    const auto info = kestro::platform::FileInfo::of (exe);

    if (info.isRegular && (info.mode & 0111) != 0)
    {
        launched = launchWorkerProcess (exe, scanWorkerId, 0, 0);

        // The toolkit forks the worker on this thread and keeps its pid to itself.
        workerPid = kestro::platform::ForkedChild::newestOfThisThread();
    }
}

PluginScanCoordinator::~PluginScanCoordinator()
{
    // Stop the connection thread before the members its callbacks use go away.
    killWorkerProcess();

    // A worker told to end ends itself, but a fork that never reached its exec hears nothing.
    kestro::platform::ForkedChild::endIfItNeverStartedItsProgram (workerPid);
}

bool PluginScanCoordinator::sendRequest (const juce::MemoryBlock& request)
{
    if (! launched)
        return false;

    {
        const std::lock_guard<std::mutex> l (lock);

        if (workerLost)
            return false;

        reply.reset();
        replyArrived = false;
    }

    return sendMessageToWorker (request);
}

PluginScanCoordinator::WaitOutcome PluginScanCoordinator::waitForReply (int ms, std::unique_ptr<juce::XmlElement>& replyOut)
{
    std::unique_lock<std::mutex> l (lock);

    if (! replyReady.wait_for (l, std::chrono::milliseconds (ms), [this]
                               { return replyArrived || workerLost; }))
        return WaitOutcome::nothingYet;

    const auto lost = workerLost;
    workerLost = false;
    replyArrived = false;
    replyOut = std::move (reply);

    return lost ? WaitOutcome::workerLost : WaitOutcome::reply;
}

void PluginScanCoordinator::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    // A worker runs plug-in code: its reply is read with the bounded parser, never trusted to be small or flat.
    auto parsed = kestro::BoundedXml::parseData (message.getData(), message.getSize());

    {
        const std::lock_guard<std::mutex> l (lock);
        reply = std::move (parsed);
        replyArrived = true;
    }

    replyReady.notify_one();
}

void PluginScanCoordinator::handleConnectionLost()
{
    // A worker that never connected may be a fork stuck before its exec, which would outlive
    // the program.
    kestro::platform::ForkedChild::endIfItNeverStartedItsProgram (workerPid);

    {
        const std::lock_guard<std::mutex> l (lock);
        workerLost = true;
    }

    replyReady.notify_one();
}
} // namespace backend::scanning::ipc
