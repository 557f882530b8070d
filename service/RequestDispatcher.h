#pragma once

#include "service/PeerContext.h"
#include "service/PipeReply.h"
#include "service/ServiceContext.h"
#include "shared/PipeMessageHeader.h"

#include <initializer_list>

namespace backend::installer
{
/** Turns one request into one reply: ping and unknown numbers here, everything else
        in the command handlers. Runs on the connection's thread.
    */
class RequestDispatcher
{
public:
    explicit RequestDispatcher (ServiceContext& context);

    PipeReply dispatch (const PeerContext& peer, const PipeMessageHeader& header, const juce::MemoryBlock& payload);

    /** The shared request pattern: logs "<name> command - Payload: " with the text
            (escaped) and parses it; a void var unless it is one flat JSON object holding
            only the given keys (JsonChecker decides before JUCE's parser sees it).
        */
    static juce::var parseJsonRequest (ServiceContext& context, const char* commandName, const juce::MemoryBlock& payload, std::initializer_list<juce::Identifier> keys);

    /** Requests are flat objects of texts and numbers. */
    static constexpr int maxJsonDepth = 1;

    /** The path rule; logs the refusal. */
    static bool validatePath (ServiceContext& context, const juce::String& text, juce::String& validated);

private:
    ServiceContext& context;
};
} // namespace backend::installer
