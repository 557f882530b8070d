// Bytes become the records a client sends (each: a length byte pair, then that many bytes);
// the service's connection reader serves them with a stub dispatch. Every reply must carry
// the id of a request that reached the dispatch or was refused, and no payload above the
// cap may reach the dispatch.

#include "shared/JsonChecker.h"
#include "service/PipeConnection.h"
#include "service/RequestDispatcher.h"
#include "shared/PipeKeys.h"

#include <cstdlib>
#include <vector>

namespace
{
using namespace backend::installer;

struct ScriptedChannel : public PipeRecordChannel
{
    std::vector<std::vector<juce::uint8>> records;
    size_t next = 0;
    std::vector<juce::uint64> sentIds;
    bool expectText = false;

    Received receive (void* buffer, size_t capacity) override
    {
        if (next >= records.size())
            return {};

        const auto& r = records[next++];

        // A record of no bytes reads as the end of the connection, as on the socket.
        if (r.empty())
            return {};

        std::memcpy (buffer, r.data(), std::min (capacity, r.size()));
        return { true, r.size(), r.size() > capacity };
    }

    bool send (const void* data, size_t size) override
    {
        if (expectText)
        {
            expectText = false;
            return true;
        }

        if (size != PipeLimits::headerSize)
            std::abort(); // a reply header is always 16 bytes

        const auto header = PipeMessageHeader::fromBytes (data, size);
        sentIds.push_back (header->requestId);
        expectText = header->payloadSize > 0;
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    ScriptedChannel channel;
    size_t pos = 0;

    while (pos + 2 <= size)
    {
        const size_t length = (size_t) data[pos] | ((size_t) data[pos + 1] << 8);
        pos += 2;
        const auto take = std::min (length, size - pos);
        channel.records.emplace_back (data + pos, data + pos + take);
        pos += take;
    }

    // Oversize announcements are answered without reading more than the cap.
    std::vector<juce::uint64> headerIds;
    for (auto& r : channel.records)
        if (auto h = PipeMessageHeader::fromBytes (r.data(), r.size()))
            headerIds.push_back (h->requestId);

    ServiceContext context { PathPolicy::Roots() };

    PipeConnection connection (
        channel,
        [&] (const PipeMessageHeader& header, const juce::MemoryBlock& payload)
        {
            if (payload.getSize() > PipeLimits::maxPayloadSize || payload.getSize() != header.payloadSize)
                std::abort();

            // Every key some command reads, so inputs get past the key rule.
            static const std::initializer_list<juce::Identifier> keys {
                PipeKeys::exePath, PipeKeys::commandLine, PipeKeys::timeoutMs, PipeKeys::srcPath, PipeKeys::destPath, PipeKeys::presetPackSourceDirectory, PipeKeys::presetPackDestinationDirectory, PipeKeys::mdlLibFile, PipeKeys::collectionName, PipeKeys::contentLocation, PipeKeys::expansionPackSourceFile, PipeKeys::patchesLocation
            };

            kestro::JsonChecker::Rules rules;
            rules.maxDepth = RequestDispatcher::maxJsonDepth;

            for (auto& key : keys)
                rules.knownKeys.add (key.toString());

            // Whatever the checker passes, JUCE's parser reads as an object.
            const bool passed = kestro::JsonChecker::check (payload.getData(), payload.getSize(), rules).wasOk();

            if (RequestDispatcher::parseJsonRequest (context, "Fuzz", payload, keys).isObject() != passed)
                std::abort();

            return header.command == 5 ? PipeReply::ok() : PipeReply::with (PipeStatus::invalidCommand, "no");
        },
        nullptr);

    const std::atomic<bool> stop { false };
    connection.serve (stop);

    for (auto id : channel.sentIds)
        if (std::find (headerIds.begin(), headerIds.end(), id) == headerIds.end())
            std::abort(); // a reply to something that was never asked

    return 0;
}
