#include "PluginScanCoordinator.h"
#include "ScanFolders.h"

#include "backend/LeftoverWork.h"
#include "platform/FileInfo.h"
#include "platform/FileLock.h"
#include "platform/ForkedChild.h"
#include "shared/BoundedXml.h"

#include <chrono>

namespace backend::scanning::ipc
{
namespace
{
    // What JUCE's ChildProcessWorker expects on its connection: the header of every message,
    // and the three eight-byte messages it handles itself.
    constexpr juce::uint32 workerMessageHeader = 0x712baf04;
    constexpr size_t specialMessageSize = 8;
    const char* const startMessage = "__ipc_st";
    const char* const killMessage = "__ipc_k_";
    const char* const pingMessage = "__ipc_p_";

    /** How long a write or a message may take, and how long without a ping means the worker is
        gone: the worker side uses the same. */
    constexpr int timeoutMs = 8000;
    constexpr int pingIntervalMs = 1000;

    bool isSpecial (const juce::MemoryBlock& message, const char* kind)
    {
        return message.matches (kind, specialMessageSize);
    }

    juce::MemoryBlock special (const char* kind) { return { kind, specialMessageSize }; }
} // namespace

/** The pipe pair and its reading thread, with a thread of its own that pings the worker every
    second and reports it lost when a ping can't be written or none came back for the time-out. */
class PluginScanCoordinator::Connection final : public juce::InterprocessConnection,
                                                private juce::Thread
{
public:
    Connection (PluginScanCoordinator& coordinator, const juce::String& pipe)
        : InterprocessConnection (false, workerMessageHeader), Thread ("Scan worker pings"), owner (coordinator)
    {
        pingReceived();
        createPipe (pipe, timeoutMs, true);
    }

    ~Connection() override
    {
        stopThread (10000);
        disconnect (-1, Notify::no);
    }

    void startPinging() { startThread (Priority::low); }

private:
    void pingReceived() noexcept { countdown = timeoutMs / pingIntervalMs + 1; }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (--countdown <= 0 || ! sendMessage (special (pingMessage)))
            {
                owner.handleConnectionLost();
                return;
            }

            wait (pingIntervalMs);
        }
    }

    void connectionMade() override {}
    void connectionLost() override { owner.handleConnectionLost(); }

    void messageReceived (const juce::MemoryBlock& message) override
    {
        pingReceived();

        if (! isSpecial (message, pingMessage))
            owner.handleMessageFromWorker (message);
    }

    PluginScanCoordinator& owner;
    std::atomic<int> countdown { 0 };

    JUCE_DECLARE_NON_COPYABLE (Connection)
};

//==============================================================================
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

    if (! info.isRegular || (info.mode & 0111) == 0)
        return;

    const auto name = "p" + juce::String::toHexString (juce::Random().nextInt64());
    juce::String pipe = name;

    // The worker takes the pipe's path from its command line up to the first space. A folder
    // that can't be used leaves the pipes to JUCE's default place, the shared /tmp.
    if (const auto root = ScanFolders::pipesRoot(); root != juce::File() && ! root.getFullPathName().containsAnyOf (" \t\n\r\""))
    {
        const auto folder = root.getChildFile (name);

        if (auto owner = LeftoverWork::createOwnedFolder (folder))
        {
            pipeFolder = folder;
            pipeOwner = std::move (owner);
            pipe = folder.getChildFile ("pipe").getFullPathName();
        }
    }

    if (pipeOwner == nullptr)
        juce::Logger::writeToLog ("The scan worker's pipes go to /tmp: no private folder for them");

    // Made before the worker starts, which gives up on pipes it doesn't find within 200 ms.
    connection = std::make_unique<Connection> (*this, pipe);

    if (! connection->isConnected())
    {
        connection.reset();
        return;
    }

    worker = juce::ChildProcessManager::getInstance()->createAndStartManagedChildProcess (
        juce::StringArray { exe.getFullPathName(), juce::String ("--") + scanWorkerId + ":" + pipe }, 0);

    // The toolkit forks the worker on this thread and keeps its pid to itself.
    workerPid = kestro::platform::ForkedChild::newestOfThisThread();

    if (worker == nullptr)
    {
        connection.reset();
        return;
    }

    // Waits until the worker has opened its end, as JUCE's coordinator does.
    connection->startPinging();
    sendMessageToWorker (special (startMessage));
    launched = true;
}

PluginScanCoordinator::~PluginScanCoordinator()
{
    // Stop the connection's threads before the members their callbacks use go away.
    killWorkerProcess();

    // A worker told to end ends itself, but a fork that never reached its exec hears nothing.
    kestro::platform::ForkedChild::endIfItNeverStartedItsProgram (workerPid);

    // The pipes went with the connection; their folder and its lock go last.
    if (pipeFolder != juce::File())
        pipeFolder.deleteRecursively (false);

    if (pipeOwner != nullptr)
        LeftoverWork::ownerLockFor (pipeFolder).deleteFile();
}

void PluginScanCoordinator::killWorkerProcess()
{
    if (connection != nullptr)
    {
        sendMessageToWorker (special (killMessage));
        connection.reset();
    }

    worker.reset();
}

bool PluginScanCoordinator::sendMessageToWorker (const juce::MemoryBlock& message)
{
    return connection != nullptr && connection->sendMessage (message);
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
