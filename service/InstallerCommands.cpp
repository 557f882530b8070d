#include "service/InstallerCommands.h"

#include "platform/Identity.h"
#include "platform/ProcessRunner.h"
#include "service/RequestDispatcher.h"
#include "service/StagedInstaller.h"
#include "shared/CommandLine.h"
#include "shared/PipeKeys.h"

#include <cstdlib>

namespace backend::installer
{
using kestro::platform::SafeFs;

kestro::platform::ProcessRunner::Launch InstallerCommands::launchFor (const juce::File& stagedFolder) const
{
    // A fixed environment: nothing of whoever started the service reaches the installer.
    // It never outlives the service, however the service ends.
    kestro::platform::ProcessRunner::Launch launch;
    launch.endsWithCaller = true;
    launch.workingFolder = stagedFolder;
    launch.replaceEnvironment = true;
    launch.environment = { "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                           "LANG=C.UTF-8",
                           "HOME=" + kestro::platform::Identity::homeFolderOf (kestro::platform::Identity::effectiveUserId()).getFullPathName() };

    if (const auto& sandbox = context.policy.getRoots().sandbox; sandbox != juce::File())
        launch.environment.add ("KESTRO_SANDBOX=" + sandbox.getFullPathName());

    return launch;
}

InstallerCommands::InstallerCommands (ServiceContext& c)
    : context (c)
{
}

juce::uint32 InstallerCommands::timeoutFromRequest (const juce::var& request)
{
    if (! request.hasProperty (PipeKeys::timeoutMs))
        return PipeLimits::defaultInstallerTimeoutMs;

    const auto text = request[PipeKeys::timeoutMs].toString().toStdString();
    const auto value = std::strtoll (text.c_str(), nullptr, 10);
    return static_cast<juce::uint32> (static_cast<juce::int32> (value));
}

void InstallerCommands::clearStaging (const PathPolicy& policy)
{
    // What was staged for a run ends with it; the records of staged collections are kept for
    // the sweep that follows.
    const auto& staging = policy.getStagingFolder();

    for (const auto& name : SafeFs::namesIn (staging))
        if (name != StagedCollections::recordsFolderName)
            SafeFs::removeRecursively (SafeFs::childOf (staging, policy.getRoots().stagingFolder, name));
}

PipeReply InstallerCommands::executeInstaller (const PeerContext& peer, juce::uint64 requestId, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "ExecuteInstaller", payload, { PipeKeys::exePath, PipeKeys::commandLine, PipeKeys::timeoutMs, PipeKeys::runKey });

    if (! request.isObject())
        return PipeReply::with (PipeStatus::invalidParameters);

    if (! request.hasProperty (PipeKeys::runKey))
        return runInstaller (peer, requestId, request);

    // A named run is remembered with its ending, so a program that died while it waited can
    // ask afterwards how its install went.
    const auto runKey = request[PipeKeys::runKey].toString();

    if (! request[PipeKeys::runKey].isString() || ! isValidRunKey (runKey))
        return PipeReply::with (PipeStatus::invalidParameters);

    context.state.beginRun (peer.uid, runKey);
    const auto reply = runInstaller (peer, requestId, request);
    context.state.endRun (peer.uid, runKey, reply.status, reply.text);
    return reply;
}

PipeReply InstallerCommands::installerRunState (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "InstallerRunState", payload, { PipeKeys::runKey });
    const auto runKey = request[PipeKeys::runKey].toString();

    if (! request.isObject() || ! request[PipeKeys::runKey].isString() || ! isValidRunKey (runKey))
        return PipeReply::with (PipeStatus::invalidParameters);

    const auto run = context.state.getRunState (peer.uid, runKey);
    auto* answer = new juce::DynamicObject();

    using Kind = ServiceState::RunState::Kind;
    const char* const names[] { "unknown", "running", "ended" }; // in Kind's order
    answer->setProperty (PipeKeys::state, names[static_cast<int> (run.kind)]);

    if (run.kind == Kind::ended)
    {
        answer->setProperty (PipeKeys::status, static_cast<int> (run.status));
        answer->setProperty (PipeKeys::text, run.text);
    }

    return PipeReply::with (PipeStatus::ok, juce::JSON::toString (juce::var (answer), true));
}

PipeReply InstallerCommands::runInstaller (const PeerContext& peer, juce::uint64 requestId, const juce::var& request)
{
    juce::String exePath;

    if (! RequestDispatcher::validatePath (context, request[PipeKeys::exePath].toString(), exePath))
        return PipeReply::with (PipeStatus::invalidParameters);

    const auto commandLine = request[PipeKeys::commandLine].toString();
    const auto notFound = PipeReply::with (PipeStatus::failed, "Installer file not found: " + exePath);
    const auto refused = PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (exePath));

    PathPolicy::Resolved resolved;
    const auto found = context.policy.resolve (peer, juce::File (exePath), PathPolicy::peerArea | PathPolicy::programFiles, resolved);

    if (found.failed())
    {
        juce::File areaRoot;
        const bool allowedArea = context.policy.areaOf (peer, juce::File (exePath), areaRoot) != 0;
        return allowedArea && ! SafeFs::nodeOf (juce::File (exePath)).exists ? notFound : refused;
    }

    if (! resolved.location.node.exists || resolved.location.node.isDirectory)
        return notFound;

    if (! resolved.location.node.isRegular || ! PathPolicy::targetIsAcceptable (resolved))
        return refused;

    if (context.state.isCancelled (peer.uid))
        return PipeReply::with (PipeStatus::cancelled, "Installer cancelled");

    // The copy goes only as long as the request: a cancel, an asker that hung up or the
    // service stopping ends it.
    auto requestEnded = [this, &peer]
    { return context.state.isCancelled (peer.uid) || context.requestHasEnded (peer); };

    StagedInstaller staged (context.policy);
    const auto staging = staged.stage (resolved.location, resolved, requestEnded);

    if (staging.failed() && requestEnded())
    {
        context.logLine ("Staging stopped: " + PipePathRule::escapeControlCharacters (staging.getErrorMessage()));
        return PipeReply::with (PipeStatus::cancelled, "Installer cancelled");
    }

    if (staging.failed())
    {
        // The cause (no space, a file that changed, too much beside it) is what the user needs.
        const auto cause = PipePathRule::escapeControlCharacters (staging.getErrorMessage());
        context.logLine ("ERROR: Staging failed: " + cause);
        return PipeReply::with (PipeStatus::failed, "Failed to start installer process. " + cause);
    }

    const auto digest = staged.identity();
    context.logLine ("Staged installer for uid=" + juce::String (peer.uid) + ": " + PipePathRule::escapeControlCharacters (exePath)
                     + " (" + juce::String (staged.file().getSize()) + " bytes, SHA-256 " + digest + ")");

    // The same installer twice at once (a program restarted while its first run went on)
    // would work on one product's files from two sides.
    if (! context.state.claimInstaller (digest))
    {
        context.logLine ("Refused: the same installer is still running (SHA-256 " + digest + ")");
        return PipeReply::with (PipeStatus::failed, PipeTexts::installerAlreadyRunning);
    }

    // The claim is held for as long as the run is handled.
    const juce::ScopeGuard releaseClaim { [this, digest]
                                          { context.state.releaseInstaller (digest); } };

    juce::StringArray argv { exePath };
    argv.addArray (kestro::splitWindowsCommandLine (commandLine));

    // Nothing starts once its asker has hung up or the service is stopping; one that started
    // runs on, and a program started again can ask how it ended.
    if (context.requestHasEnded (peer))
        return PipeReply::with (PipeStatus::cancelled, "Installer cancelled");

    kestro::platform::ProcessRunner process;

    if (const int error = process.start (staged.file(), argv, launchFor (staged.workingFolder())); error != 0)
        return PipeReply::with (PipeStatus::failed, "Failed to start installer process. Error: " + juce::String (error));

    if (! context.state.addInstallerUnlessCancelled (peer.uid, requestId, process))
    {
        process.terminateAndReap();
        return PipeReply::with (PipeStatus::cancelled, "Installer cancelled");
    }

    const auto waited = process.waitForExit (timeoutFromRequest (request), &context.stopRequested);

    if (waited == kestro::platform::ProcessRunner::WaitResult::timedOut)
    {
        process.terminateAndReap();
        context.state.removeInstaller (process);
        return PipeReply::with (PipeStatus::timedOut, "Installer timed out");
    }

    if (waited == kestro::platform::ProcessRunner::WaitResult::interrupted)
    {
        // The service is stopping: its installers go with it, as a stopped unit's do.
        process.terminateAndReap();
        context.state.removeInstaller (process);
        return PipeReply::with (PipeStatus::cancelled, "Installer cancelled");
    }

    const bool terminated = context.state.removeInstaller (process);
    const auto exitCode = process.getExitCode();

    if (terminated || context.state.isCancelled (peer.uid))
        return PipeReply::with (PipeStatus::cancelled, "Installer cancelled");

    if (exitCode == 0)
        return PipeReply::ok();

    return PipeReply::with (PipeStatus::failed, "Installer exited with error code: " + juce::String (static_cast<juce::uint32> (exitCode)));
}

PipeReply InstallerCommands::terminateInstaller (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto requestId = decodeRequestIdPayload (payload);

    if (! requestId.has_value())
        return PipeReply::with (PipeStatus::invalidParameters);

    const int asked = context.state.cancel (peer.uid, *requestId);
    context.logLine ("TerminateInstaller from uid=" + juce::String (peer.uid) + " for RequestID: " + juce::String (*requestId)
                     + " (" + juce::String (asked) + " stopped)");
    return PipeReply::ok();
}

PipeReply InstallerCommands::beginNewTransaction (const PeerContext& peer)
{
    context.state.clearCancelled (peer.uid);
    return PipeReply::ok();
}
} // namespace backend::installer
