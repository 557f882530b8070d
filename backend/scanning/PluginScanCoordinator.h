#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace backend::scanning::ipc
{
/** The worker id of the scan worker's command-line argument ("--kestroinstaller:<pipe>"). */
inline constexpr const char* scanWorkerId = "kestroinstaller";

/** GUI side of the scan worker: starts one worker process and collects its replies.

        Construct and delete it on the message thread: JUCE's Linux child-process bookkeeping lives
        there, and the connection reports a lost worker through a message to that thread, which must
        never reach a coordinator being deleted elsewhere.
        Replies and the loss of the worker arrive on JUCE's connection thread and are handed to the
        one thread waiting in waitForReply.
    */
class PluginScanCoordinator : public juce::ChildProcessCoordinator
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
    ~PluginScanCoordinator() override;

    /** True when the worker started and connected. */
    bool isConnected() const noexcept { return launched; }

    /** Sends one request. False when the worker is not connected, was already lost (a loss noticed
            while idle is never blamed on this request) or the write failed. A reply still unread
            from an abandoned earlier request is dropped first. */
    bool sendRequest (const juce::MemoryBlock& request);

    /** Waits up to ms for a reply or the loss of the worker. A reply's element (null when it was
            not XML) is moved into replyOut. The loss wins when both arrived. */
    WaitOutcome waitForReply (int ms, std::unique_ptr<juce::XmlElement>& replyOut);

    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    /** The program started as worker; tests and tools may point it at another binary. */
    static juce::File workerExecutable();

private:
    std::mutex lock;
    std::condition_variable replyReady;
    std::unique_ptr<juce::XmlElement> reply;
    bool workerLost = false;
    bool replyArrived = false;
    bool launched = false;
    std::atomic<int> workerPid { 0 };

    JUCE_DECLARE_NON_COPYABLE (PluginScanCoordinator)
};
} // namespace backend::scanning::ipc
