#pragma once

#include "service/PipeReply.h"
#include "shared/PipeMessageHeader.h"

#include <atomic>
#include <functional>

namespace backend
{
class LogFile;
}

namespace backend::installer
{
/** Where a connection's records come from and go to: the socket in the service,
        a byte script in the fuzzer.
    */
class PipeRecordChannel
{
public:
    virtual ~PipeRecordChannel() = default;

    struct Received
    {
        bool gotRecord = false; // false: the peer has gone or the read failed
        size_t size = 0; // the record's real size
        bool truncated = false; // bigger than the buffer; the rest is dropped
    };

    virtual Received receive (void* buffer, size_t capacity) = 0;
    virtual bool send (const void* data, size_t size) = 0;
};

/** Serves one connection: reads each request (header record, then the payload
        record when its size is not 0), hands it to the dispatch and writes exactly one
        reply, until the peer goes or stopRequested is seen. Malformed input never ends
        the service: a header record that is not 16 bytes is dropped (16 in a row close
        the connection), a payload over the cap or of the wrong size is answered with
        status 2, and nothing bigger than the cap is ever allocated. A reply that can't
        be sent ends the connection.
    */
class PipeConnection
{
public:
    using Dispatch = std::function<PipeReply (const PipeMessageHeader&, const juce::MemoryBlock&)>;

    PipeConnection (PipeRecordChannel& channel, Dispatch dispatch, LogFile* log);

    void serve (const std::atomic<bool>& stopRequested);

    /** Writes a reply: the header record, then the text record when there is text. */
    static bool sendReply (PipeRecordChannel& channel, juce::uint64 requestId, const PipeReply& reply);

    /** Header records of the wrong size accepted in a row before the connection is closed. */
    static constexpr int maxBadHeadersInARow = 16;

private:
    void log (const juce::String& line);

    /** A reply that could not go out (the peer does not read, or has gone) ends the connection. */
    void endUnsent();

    PipeRecordChannel& channel;
    Dispatch dispatch;
    LogFile* logger;
};
} // namespace backend::installer
