/*
 * Answers requests from a record channel one at a time, in the order they arrive. Headers and
 * payloads are separate records, so the loop stays in step only if an announced payload is read,
 * even when it is refused, before the next header. serve checks the header, takes the payload,
 * calls the dispatch and returns its reply under the request's own id. A failed read or send ends
 * the loop.
 */
#include "service/PipeConnection.h"

#include "shared/LogFile.h"

#include <vector>

namespace backend::installer
{
// The channel and the logger are not owned and must outlive this object. The logger may be null.
PipeConnection::PipeConnection (PipeRecordChannel& c, Dispatch d, LogFile* l)
    : channel (c), dispatch (std::move (d)), logger (l)
{
}

void PipeConnection::log (const juce::String& line)
{
    if (logger != nullptr)
        logger->writeLine (line + "\n");
}

void PipeConnection::endUnsent()
{
    log ("Closing a connection that does not take its replies");
}

bool PipeConnection::sendReply (PipeRecordChannel& channel, juce::uint64 requestId, const PipeReply& reply)
{
    const auto text = reply.text.toStdString();

    PipeMessageHeader header;
    header.command = reply.status;
    // The size counts UTF-8 bytes, not characters: "é" counts as 2.
    header.payloadSize = static_cast<juce::uint32> (text.size());
    header.requestId = requestId;

    const auto bytes = header.toBytes();

    if (! channel.send (bytes.data(), bytes.size()))
        return false;

    return text.empty() || channel.send (text.data(), text.size());
}

void PipeConnection::serve (const std::atomic<bool>& stopRequested)
{
    int badHeadersInARow = 0;
    std::vector<juce::uint8> scratch;

    while (! stopRequested.load())
    {
        // The spare byte lets a record one byte too long arrive with its real size.
        juce::uint8 headerBytes[PipeLimits::headerSize + 1];
        const auto received = channel.receive (headerBytes, sizeof (headerBytes));

        if (! received.gotRecord)
        {
            log ("Client disconnected");
            return;
        }

        const auto header = received.truncated ? std::nullopt : PipeMessageHeader::fromBytes (headerBytes, received.size);

        if (! header.has_value())
        {
            // Fifteen bad headers in a row are dropped without a reply; the sixteenth closes the
            // connection. One good header starts the count again.
            if (++badHeadersInARow >= maxBadHeadersInARow)
            {
                log ("Closing connection after " + juce::String (badHeadersInARow) + " malformed headers");
                return;
            }

            continue;
        }

        badHeadersInARow = 0;
        juce::MemoryBlock payload;

        if (header->payloadSize > PipeLimits::maxPayloadSize)
        {
            // Read the record into a capped buffer; the kernel drops the rest.
            scratch.resize (PipeLimits::maxPayloadSize);

            if (! channel.receive (scratch.data(), scratch.size()).gotRecord)
            {
                log ("Client disconnected");
                return;
            }

            if (! sendReply (channel, header->requestId, PipeReply::with (PipeStatus::invalidParameters)))
                return endUnsent();

            continue;
        }

        if (header->payloadSize > 0)
        {
            payload.setSize (header->payloadSize);
            const auto body = channel.receive (payload.getData(), payload.getSize());

            if (! body.gotRecord)
            {
                log ("Client disconnected");
                return;
            }

            // With 100 bytes announced and 60 received, the request is refused, but its record is
            // already consumed and the next read finds a header.
            if (body.truncated || body.size != header->payloadSize)
            {
                if (! sendReply (channel, header->requestId, PipeReply::with (PipeStatus::invalidParameters)))
                    return endUnsent();

                continue;
            }
        }

        // The stop may have come while receive was waiting. The request is then dropped without
        // being dispatched or answered.
        if (stopRequested.load())
            return;

        if (! sendReply (channel, header->requestId, dispatch (*header, payload)))
            return endUnsent();
    }
}
} // namespace backend::installer
