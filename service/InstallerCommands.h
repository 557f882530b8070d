#pragma once

#include "platform/ProcessRunner.h"
#include "service/PeerContext.h"
#include "service/PipeReply.h"
#include "service/ServiceContext.h"

namespace backend::installer
{
/** Running installers for a caller and stopping them again. An installer and the
        files beside it are copied into the service's own staging folder first and run
        from there (that folder is its working folder, its environment a fixed one), so
        what runs is exactly what was checked.
    */
class InstallerCommands
{
public:
    explicit InstallerCommands (ServiceContext& context);

    PipeReply executeInstaller (const PeerContext& peer, juce::uint64 requestId, const juce::MemoryBlock& payload);
    PipeReply terminateInstaller (const PeerContext& peer, const juce::MemoryBlock& payload);
    PipeReply beginNewTransaction (const PeerContext& peer);

    /** How the caller's run with the request's "runKey" stands; another caller's runs are
            unknown to it. */
    PipeReply installerRunState (const PeerContext& peer, const juce::MemoryBlock& payload);

    /** Removes what runs staged; called when the service starts. */
    static void clearStaging (const PathPolicy& policy);

    /** The wait from the request's "timeoutMs": 300000 when missing, otherwise its text
            read as a C integer (leading digits, none gives 0) taken as unsigned 32 bits,
            so -1 means no limit.
        */
    static juce::uint32 timeoutFromRequest (const juce::var& request);

private:
    PipeReply runInstaller (const PeerContext& peer, juce::uint64 requestId, const juce::var& request);
    kestro::platform::ProcessRunner::Launch launchFor (const juce::File& stagedFolder) const;

    ServiceContext& context;
};
} // namespace backend::installer
