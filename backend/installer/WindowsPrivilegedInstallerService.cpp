/*
 * Turns each operation into a pipe command, usually with a JSON payload, and the service's answer
 * into a juce::Result or a run state. Most calls go through connectToService, which starts a
 * service that doesn't answer, and then make one exchange on the shared pipeClient. That client is
 * busy for as long as an installer runs, so questions about runs use queryClient and cancelling
 * opens a short-lived client. Failures are told apart in a fixed order: no connection, a broken
 * exchange, then a status other than ok.
 */
#include "backend/installer/WindowsPrivilegedInstallerService.h"

#include "backend/installer/HelperLifecycle.h"

#include "shared/PipeKeys.h"
#include "shared/PipeMessageHeader.h"

namespace backend::installer
{
namespace
{
    constexpr const char* connectFailedLong = "Failed to connect to Corvane service. Please ensure the service is installed and running.";
    constexpr const char* connectFailedShort = "Failed to connect to Corvane service";

    // The length comes from the block, so the service's text needs no terminating zero. An empty
    // reply gives an empty string, which executeInstaller relies on to choose its own wording.
    juce::String replyText (const juce::MemoryBlock& reply)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (reply.getData()), static_cast<int> (reply.getSize()));
    }

    juce::uint32 number (PipeCommand command) { return static_cast<juce::uint32> (command); }

    // Builds a request payload in one chained expression. The properties live in a
    // reference-counted object, so the var from toVar stays valid after the temporary builder is
    // gone.
    struct JsonObject
    {
        JsonObject& with (const juce::Identifier& key, const juce::var& value)
        {
            object->setProperty (key, value);
            return *this;
        }

        juce::var toVar() const { return juce::var (object.get()); }

        juce::DynamicObject::Ptr object { new juce::DynamicObject() };
    };
} // namespace

// Picks the text in order: the service's own reply, then a wording for the status, then fallback.
// For example, timedOut with an empty reply gives "Operation timed out", but with a reply of "Disk
// full" it gives "Disk full". For ok a reply text is ignored.
juce::Result resultFromStatus (juce::uint32 status, const juce::MemoryBlock& reply, const char* fallback)
{
    if (status == static_cast<juce::uint32> (PipeStatus::ok))
        return juce::Result::ok();

    if (reply.getSize() > 0)
        return juce::Result::fail (replyText (reply));

    switch (static_cast<PipeStatus> (status))
    {
        case PipeStatus::invalidCommand:
            return juce::Result::fail ("Invalid command");
        case PipeStatus::invalidParameters:
            return juce::Result::fail ("Invalid parameters");
        case PipeStatus::timedOut:
            return juce::Result::fail ("Operation timed out");
        case PipeStatus::cancelled:
            return juce::Result::fail ("Operation cancelled");
        case PipeStatus::accessDenied:
            return juce::Result::fail ("Access denied");
        case PipeStatus::ok:
        case PipeStatus::failed:
        default:
            break;
    }

    return juce::Result::fail (fallback);
}

// The starter builds a fresh HelperLifecycle each time it is called, so no lifecycle object is
// kept between starts.
WindowsPrivilegedInstallerService::WindowsPrivilegedInstallerService()
    : WindowsPrivilegedInstallerService (getServiceSocketFile(), []
                                         { return HelperLifecycle().ensureRunning(); })
{
}

// Both clients get the same socket file but hold separate connections and locks. Nothing is opened
// here; each connects on first use.
WindowsPrivilegedInstallerService::WindowsPrivilegedInstallerService (const juce::File& file, ServiceStarter starter)
    : socketFile (file), serviceStarter (std::move (starter)), pipeClient (file), queryClient (file)
{
}

// Tries the open or a new connection first, and only when that fails starts the service and polls
// until it listens. True means pipeClient was connected a moment ago; the exchange that follows
// can still fail and must be checked.
bool WindowsPrivilegedInstallerService::connectToService()
{
    if (pipeClient.connect())
        return true;

    if (serviceStarter == nullptr)
        return false;

    // One start at a time; a caller that waited here finds the service already up.
    const std::lock_guard<std::mutex> guard (startLock);

    if (pipeClient.connect())
        return true;

    // The starter's reason goes to the log only; callers see just false and report their general
    // connection text.
    if (const auto started = serviceStarter(); started.failed())
    {
        juce::Logger::writeToLog ("The install helper could not be started again: " + started.getErrorMessage());
        return false;
    }

    juce::Logger::writeToLog ("The install helper was not running and has been started again");

    // A started service says it runs a moment before its socket listens.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) listenWaitMs;

    // The deadline is looked at only after a failed try, so there is at least one. With 10000 ms
    // and pauses of 50 ms that is at most about 200 tries, fewer when connect itself waits for a
    // busy service.
    while (! pipeClient.connect())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}

WindowsPrivilegedInstallerService::~WindowsPrivilegedInstallerService()
{
    pipeClient.close();
    queryClient.close();
}

// The shared path for commands that need only success or a text. A failed exchange keeps the
// client's message; fallback comes into play only when the service answered with a failure, sent
// no text and its status has no wording of its own.
juce::Result WindowsPrivilegedInstallerService::sendJson (juce::uint32 command, const juce::var& object, const char* fallback)
{
    if (! connectToService())
        return juce::Result::fail (connectFailedLong);

    juce::uint32 status = 0;
    juce::MemoryBlock reply;
    const auto exchange = pipeClient.transact (command, encodeJsonPayload (object), status, reply);

    if (exchange.failed())
        return exchange;

    return resultFromStatus (status, reply, fallback);
}

// Sends no payload. Because it connects like the other calls, asking can start a stopped service
// and may take as long as that start.
bool WindowsPrivilegedInstallerService::ping()
{
    if (! connectToService())
        return false;

    juce::uint32 status = 0;
    juce::MemoryBlock reply;
    return pipeClient.transact (number (PipeCommand::ping), {}, status, reply).wasOk()
           && status == static_cast<juce::uint32> (PipeStatus::ok);
}

juce::Result WindowsPrivilegedInstallerService::copyResource (const juce::String& srcPath, const juce::String& destPath)
{
    return sendJson (number (PipeCommand::copyResource),
                     JsonObject().with (PipeKeys::srcPath, srcPath).with (PipeKeys::destPath, destPath).toVar(),
                     "Failed to copy resource");
}

juce::Result WindowsPrivilegedInstallerService::deleteResource (const juce::String& srcPath)
{
    return sendJson (number (PipeCommand::deleteResource),
                     JsonObject().with (PipeKeys::srcPath, srcPath).toVar(),
                     "Failed to delete resource");
}

juce::Result WindowsPrivilegedInstallerService::installPresetPack (const juce::String& sourceDirectory,
                                                                   const juce::String& destinationDirectory)
{
    return sendJson (number (PipeCommand::installPresetPack),
                     JsonObject()
                         .with (PipeKeys::presetPackSourceDirectory, sourceDirectory)
                         .with (PipeKeys::presetPackDestinationDirectory, destinationDirectory)
                         .toVar(),
                     "Failed to install preset pack");
}

juce::Result WindowsPrivilegedInstallerService::uninstallPresetPack (const juce::String& mdlLibFile,
                                                                     const juce::String& collectionName,
                                                                     const juce::String& contentLocation)
{
    return sendJson (number (PipeCommand::uninstallPresetPack),
                     JsonObject()
                         .with (PipeKeys::mdlLibFile, mdlLibFile)
                         .with (PipeKeys::collectionName, collectionName)
                         .with (PipeKeys::contentLocation, contentLocation)
                         .toVar(),
                     "Failed to uninstall preset pack");
}

juce::Result WindowsPrivilegedInstallerService::uninstallExpansionPack (const juce::String& expansionPackSourceFile,
                                                                        const juce::String& patchesLocation)
{
    return sendJson (number (PipeCommand::uninstallExpansionPack),
                     JsonObject()
                         .with (PipeKeys::expansionPackSourceFile, expansionPackSourceFile)
                         .with (PipeKeys::patchesLocation, patchesLocation)
                         .toVar(),
                     "Failed to uninstall expansion pack");
}

// Doesn't use sendJson, because it also fills errorText and words the statuses for installers. The
// exchange lasts until the service answers, and pipeClient's lock is held throughout, so other
// calls on the shared connection wait behind it. The time limit is only passed on in the request;
// nothing here measures it.
juce::Result WindowsPrivilegedInstallerService::executeInstaller (const juce::String& exePath,
                                                                  const juce::String& commandLine,
                                                                  int timeoutMs,
                                                                  juce::String* errorText,
                                                                  const juce::String& runKey)
{
    if (! connectToService())
        return juce::Result::fail (connectFailedLong);

    // The copy made here shares the temporary builder's underlying object, so a key added later
    // lands in the same payload.
    auto request = JsonObject()
                       .with (PipeKeys::exePath, exePath)
                       .with (PipeKeys::commandLine, commandLine)
                       .with (PipeKeys::timeoutMs, timeoutMs);

    // Without a key the property is left out altogether rather than sent empty.
    if (runKey.isNotEmpty())
        request.with (PipeKeys::runKey, runKey);

    juce::uint32 status = 0;
    juce::MemoryBlock reply;
    const auto exchange = pipeClient.transact (number (PipeCommand::executeInstaller), encodeJsonPayload (request.toVar()), status, reply);

    // Returns before errorText is touched: the service gave no verdict on the installer, only the
    // exchange broke.
    if (exchange.failed())
        return exchange;

    if (status == static_cast<juce::uint32> (PipeStatus::ok))
        return juce::Result::ok();

    juce::String text = replyText (reply);

    // Used only when the service sent no text. Status 4 with an empty reply becomes "Installer
    // timed out"; with a text, that text is kept whatever the number.
    if (text.isEmpty())
    {
        switch (status)
        {
            case 1:
                text = "Invalid command";
                break;
            case 2:
                text = "Invalid parameters";
                break;
            case 3:
                text = "Installer execution failed";
                break;
            case 4:
                text = "Installer timed out";
                break;
            case 5:
                text = "Installer cancelled";
                break;
            case 6:
                text = "Access denied";
                break;
            default:
                text = "Unknown error";
                break;
        }
    }

    if (errorText != nullptr)
        *errorText = text;

    return juce::Result::fail (text);
}

// Failing to ask is reported as unknown with the reason in detail, never as failed, because the
// run itself may still be going on or have ended well.
IPrivilegedInstallerService::InstallerRun WindowsPrivilegedInstallerService::queryInstallerRun (const juce::String& runKey)
{
    using State = InstallerRun::State;

    // Its own connection: the shared one may wait in executeInstaller for another install. A
    // service that isn't there is started the way every other call starts it.
    if (! queryClient.connect() && (! connectToService() || ! queryClient.connect()))
        return { State::unknown, connectFailedShort };

    juce::uint32 status = 0;
    juce::MemoryBlock reply;
    const auto exchange = queryClient.transact (number (PipeCommand::installerRunState), encodeJsonPayload (JsonObject().with (PipeKeys::runKey, runKey).toVar()), status, reply);

    if (exchange.failed())
        return { State::unknown, exchange.getErrorMessage() };

    // Only the text of resultFromStatus is wanted here; this status is about the question, not
    // about the run.
    if (status != static_cast<juce::uint32> (PipeStatus::ok))
        return { State::unknown, resultFromStatus (status, reply, "Failed to ask about the installer").getErrorMessage() };

    // A reply that isn't a JSON object yields an empty state here and so ends as unknown below.
    const auto answer = juce::JSON::parse (replyText (reply));
    const auto state = answer[PipeKeys::state].toString();

    if (state == "running")
        return { State::running, {} };

    if (state != "ended")
        return { State::unknown, {} };

    // This is the run's own status, separate from the exchange's. A juce::var converts to int but
    // not to an unsigned type, hence the two casts.
    const auto ended = static_cast<juce::uint32> (static_cast<int> (answer[PipeKeys::status]));
    const auto text = answer[PipeKeys::text].toString();

    if (ended == static_cast<juce::uint32> (PipeStatus::ok))
        return { State::completed, {} };

    if (ended == static_cast<juce::uint32> (PipeStatus::cancelled))
        return { State::cancelled, text };

    // Every other ended status counts as failed, a timeout included. An empty text is replaced so
    // that a failure has something to show.
    return { State::failed, text.isNotEmpty() ? text : juce::String ("Installer execution failed") };
}

// Sends the command without a payload. A refusal gives one fixed text; the service's own reply
// isn't passed on.
juce::Result WindowsPrivilegedInstallerService::beginNewTransaction()
{
    if (! connectToService())
        return juce::Result::fail (connectFailedShort);

    juce::uint32 status = 0;
    juce::MemoryBlock reply;
    const auto exchange = pipeClient.transact (number (PipeCommand::beginNewTransaction), {}, status, reply);

    if (exchange.failed())
        return exchange;

    if (status != static_cast<juce::uint32> (PipeStatus::ok))
        return juce::Result::fail ("Failed to begin new installer transaction");

    return juce::Result::ok();
}

// Sends nothing to the service, so it succeeds even when no connection can be made.
juce::Result WindowsPrivilegedInstallerService::endTransaction() { return juce::Result::ok(); }

// Connects directly instead of through connectToService, so a service that is down isn't started
// just to be told to cancel. The id names the request that started the installer, as counted on
// the shared connection; the cancel request has its own id from the new client's counter.
juce::Result WindowsPrivilegedInstallerService::terminateInstaller (juce::uint64 requestId)
{
    juce::uint32 status = 0;
    // Starts out as a failure so that the loop runs its first pass.
    auto exchange = juce::Result::fail (connectFailedShort);

    // The service's one slot kept for cancelling may be about to come free: one more try.
    for (int attempt = 0; attempt < 2 && exchange.failed(); ++attempt)
    {
        // Only the second try is delayed. An exchange that succeeds ends the loop whatever its
        // status, so a service that answers with a refusal isn't asked again.
        if (attempt > 0)
            juce::Thread::sleep (terminateRetryDelayMs);

        // A connection of its own: the shared one may be blocked in executeInstaller.
        NamedPipeClient cancelClient (socketFile);

        if (! cancelClient.connect())
        {
            // Set again because the first try may have left a different message from a broken
            // exchange.
            exchange = juce::Result::fail (connectFailedShort);
            continue;
        }

        juce::MemoryBlock reply;
        exchange = cancelClient.transact (number (PipeCommand::terminateInstaller), encodeRequestIdPayload (requestId), status, reply);
        cancelClient.close();
    }

    if (exchange.failed())
        return exchange;

    if (status != static_cast<juce::uint32> (PipeStatus::ok))
        return juce::Result::fail ("Failed to terminate process");

    return juce::Result::ok();
}

// Fails with a fixed text without contacting the service, as does applyChoices.
juce::Result WindowsPrivilegedInstallerService::getDefaultChoices()
{
    return juce::Result::fail ("getDefaultChoices is not supported on Windows");
}

juce::Result WindowsPrivilegedInstallerService::applyChoices()
{
    return juce::Result::fail ("applyChoices is not supported on Windows");
}
} // namespace backend::installer
