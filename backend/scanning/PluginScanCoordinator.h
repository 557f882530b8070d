#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestro::platform
{
class FileLock;
}

namespace backend::scanning::ipc
{
/** The worker id of the scan worker's command-line argument ("--kestroinstaller:<pipe>"). */
inline constexpr const char* scanWorkerId = "kestroinstaller";

/** GUI side of the scan worker: starts one worker process and collects its replies.

        It speaks the protocol of JUCE's ChildProcessWorker, which the worker runs, but makes the
        pipes itself: in a folder of its own below this user's private temporary folder, never in
        the shared /tmp, and holding that folder's owner lock while it lives, so that what a killed
        program left is found and removed at the next start.

        Construct and delete it on the message thread: JUCE's Linux child-process bookkeeping lives
        there. Replies and the loss of the worker arrive on the connection's threads and are handed
        to the one thread waiting in waitForReply.
    */
class PluginScanCoordinator
{
public:
    enum class WaitOutcome
    {
        nothingYet,
        reply,
        workerLost
    };

    /** Starts a worker from this program's own executable. */
    PluginScanCoordinator();
    ~PluginScanCoordinator();

    /** True when the worker started and its pipes were made. */
    bool isConnected() const noexcept { return launched; }

    /** Sends one request. False when the worker is not connected, was already lost (a loss noticed
            while idle is never blamed on this request) or the write failed. A reply still unread
            from an abandoned earlier request is dropped first. */
    bool sendRequest (const juce::MemoryBlock& request);

    /** Sends a message as it is; false when there is no connection or the write failed. */
    bool sendMessageToWorker (const juce::MemoryBlock& message);

    /** Waits up to ms for a reply or the loss of the worker. A reply's element (null when it was
            not XML) is moved into replyOut. The loss wins when both arrived. */
    WaitOutcome waitForReply (int ms, std::unique_ptr<juce::XmlElement>& replyOut);

    void handleMessageFromWorker (const juce::MemoryBlock& message);
    void handleConnectionLost();

    /** The program started as worker; tests and tools may point it at another binary. */
    static juce::File workerExecutable();

private:
    class Connection;

    void killWorkerProcess();

    std::mutex lock;
    std::condition_variable replyReady;
    std::unique_ptr<juce::XmlElement> reply;
    bool workerLost = false;
    bool replyArrived = false;
    bool launched = false;
    std::atomic<int> workerPid { 0 };

    juce::File pipeFolder;
    std::unique_ptr<kestro::platform::FileLock> pipeOwner;
    std::shared_ptr<juce::ChildProcess> worker;
    std::unique_ptr<Connection> connection;

    JUCE_DECLARE_NON_COPYABLE (PluginScanCoordinator)
};
} // namespace backend::scanning::ipc
