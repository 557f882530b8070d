/*
 * Carries one request and its answer at a time over a local socket to the service. A request goes
 * out as a header record and, when it has data, a second payload record; the answer comes back in
 * the same shape. Opening, closing and exchanging take the same mutex, and the methods ending in
 * Locked expect their caller to hold it. Callers connect first, since an exchange without an open
 * socket fails at once. After a failed read or write the socket is dropped, so leftover records
 * can't be taken for the next answer.
 */
#include "backend/installer/NamedPipeClient.h"

#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/LocalSocket.h"
#include "shared/PipeMessageHeader.h"

namespace backend::installer
{
namespace
{
    // Decides by the user id of the process at the other end: root passes everywhere, this
    // program's own effective user only in a sandbox.
    bool isTrustedServer (const kestro::platform::PeerCredentials& server)
    {
        if (server.uid == 0)
            return true;

        // A sandboxed service runs as the developer who owns the sandbox.
        return kestro::platform::Folders::isSandboxed()
               && server.uid == kestro::platform::Identity::effectiveUserId();
    }
} // namespace

NamedPipeClient::NamedPipeClient()
    : NamedPipeClient (getServiceSocketFile())
{
}

NamedPipeClient::NamedPipeClient (const juce::File& file)
    : socketFile (file)
{
}

NamedPipeClient::~NamedPipeClient() { close(); }

bool NamedPipeClient::connect()
{
    // The same mutex is held through a whole exchange, so this waits while another thread is still
    // expecting its answer.
    std::lock_guard<std::mutex> guard (lock);
    return connectLocked();
}

bool NamedPipeClient::connectLocked()
{
    // A spent socket is let go first, so the code below sees none and opens a new one.
    if (socket != nullptr && socket->isSpent())
        dropConnectionLocked();

    if (socket != nullptr)
        return true;

    if (socketFile == juce::File())
        return false;

    auto attempt = kestro::platform::LocalSocket::connectTo (socketFile, PipeLimits::busyConnectTimeoutMs);

    if (attempt.socket == nullptr)
        return false;

    if (! isTrustedServer (attempt.socket->getPeerCredentials()))
        return false; // closed by going out of scope, nothing sent

    // Stored only after the check above, so a socket held here has passed it.
    socket = std::move (attempt.socket);
    connected = true;
    return true;
}

void NamedPipeClient::close()
{
    std::lock_guard<std::mutex> guard (lock);
    dropConnectionLocked();
}

// Resets the socket and its flag together; isConnected reads the flag without the lock. Harmless
// when nothing is open.
void NamedPipeClient::dropConnectionLocked()
{
    socket.reset();
    connected = false;
}

juce::Result NamedPipeClient::transact (juce::uint32 command,
                                        const juce::MemoryBlock& request,
                                        juce::uint32& status,
                                        juce::MemoryBlock& reply)
{
    std::lock_guard<std::mutex> guard (lock);

    if (socket == nullptr)
        return juce::Result::fail ("Not connected to service");

    PipeMessageHeader header;
    header.command = command;
    header.payloadSize = static_cast<juce::uint32> (request.getSize());
    // Taken once per call: if the header has to be sent again over a new connection, it keeps this
    // id.
    header.requestId = nextRequestId.fetch_add (1);

    const auto headerBytes = header.toBytes();

    if (! socket->sendRecord (headerBytes.data(), headerBytes.size()))
    {
        // Nothing of the request reached the service (a record goes whole or not at all):
        // a connection it closed just now is replaced and the request sent once more.
        dropConnectionLocked();

        if (! connectLocked() || ! socket->sendRecord (headerBytes.data(), headerBytes.size()))
        {
            dropConnectionLocked();
            return juce::Result::fail ("Failed to write message header");
        }
    }

    // Not sent again on failure, unlike the header: the service already has the header and may
    // have acted on it.
    if (request.getSize() > 0 && ! socket->sendRecord (request.getData(), request.getSize()))
    {
        dropConnectionLocked();
        return juce::Result::fail ("Failed to write message payload");
    }

    // The spare byte lets a record one byte too long show its real size instead of passing for a
    // header.
    juce::uint8 replyBytes[PipeLimits::headerSize + 1];
    const auto received = socket->receiveRecord (replyBytes, sizeof (replyBytes));
    const auto replyHeader = received.kind == kestro::platform::LocalSocket::Received::Kind::record && ! received.truncated
                                 ? PipeMessageHeader::fromBytes (replyBytes, received.size)
                                 : std::nullopt;

    if (! replyHeader.has_value())
    {
        dropConnectionLocked();
        return juce::Result::fail ("Failed to read response");
    }

    if (replyHeader->requestId != header.requestId)
    {
        // A reply text may still be waiting on the socket; start clean next time.
        dropConnectionLocked();
        return juce::Result::fail ("Response request ID mismatch");
    }

    // In an answer the header's command field carries the status.
    status = replyHeader->command;
    reply.reset();

    if (replyHeader->payloadSize == 0)
        return juce::Result::ok();

    // Checked before the buffer is sized, so the announced length can't cause an allocation above
    // the limit.
    if (replyHeader->payloadSize > PipeLimits::maxPayloadSize)
    {
        dropConnectionLocked();
        return juce::Result::fail ("Failed to read response data");
    }

    reply.setSize (replyHeader->payloadSize);
    const auto payload = socket->receiveRecord (reply.getData(), reply.getSize());

    if (payload.kind != kestro::platform::LocalSocket::Received::Kind::record || payload.truncated
        || payload.size != replyHeader->payloadSize)
    {
        reply.reset();
        dropConnectionLocked();
        return juce::Result::fail ("Failed to read response data");
    }

    return juce::Result::ok();
}
} // namespace backend::installer
