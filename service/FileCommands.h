#pragma once

#include "service/PeerContext.h"
#include "service/PipeReply.h"
#include "service/ServiceContext.h"

namespace backend::installer
{
/** Copying a file into a protected folder and deleting there, for a caller and only
        inside the areas the path policy allows.
    */
class FileCommands
{
public:
    explicit FileCommands (ServiceContext& context);

    PipeReply copyResource (const PeerContext& peer, const juce::MemoryBlock& payload);
    PipeReply deleteResource (const PeerContext& peer, const juce::MemoryBlock& payload);

private:
    ServiceContext& context;
};
} // namespace backend::installer
