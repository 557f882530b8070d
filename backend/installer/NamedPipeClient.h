#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace kestro::platform
{
class LocalSocket;
}

namespace backend::installer
{
/** The client end of one connection to the privileged service: one request and its
        reply at a time, under a lock held for the whole exchange. A failed read or write
        drops the connection, so the next call connects afresh (a restarted service is
        picked up). A connection the service has closed meanwhile (it closes idle ones)
        is replaced before a request goes out, and a request whose header could not be
        written at all is sent once more over a new connection, since the service never
        saw it. Request ids count on across reconnects.
    */
class NamedPipeClient
{
public:
    /** Talks to the service's socket in the runtime folder. */
    NamedPipeClient();

    /** Talks to another socket (tests). */
    explicit NamedPipeClient (const juce::File& socketFile);

    ~NamedPipeClient();

    /** Makes sure the connection is open, replacing one the service has closed; a busy
            service is retried for 5 s. Before anything is sent, the server must be running
            as root (in a sandbox, as root or this user); otherwise the connection is closed
            and this fails.
        */
    bool connect();

    void close();
    bool isConnected() const noexcept { return connected.load(); }

    /** One exchange. On success status and reply hold the service's answer. */
    juce::Result transact (juce::uint32 command,
                           const juce::MemoryBlock& request,
                           juce::uint32& status,
                           juce::MemoryBlock& reply);

    /** The id the next request will carry. */
    juce::uint64 peekNextRequestId() const noexcept { return nextRequestId.load(); }

private:
    bool connectLocked();
    void dropConnectionLocked();

    const juce::File socketFile;
    std::unique_ptr<kestro::platform::LocalSocket> socket;
    std::atomic<bool> connected { false };
    std::mutex lock;
    std::atomic<juce::uint64> nextRequestId { 1 };

    JUCE_DECLARE_NON_COPYABLE (NamedPipeClient)
};
} // namespace backend::installer
