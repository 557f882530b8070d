#include "service/RequestDispatcher.h"

#include "service/FileCommands.h"
#include "service/InstallerCommands.h"
#include "service/PackCommands.h"
#include "shared/JsonChecker.h"
#include "shared/Utf8Text.h"

namespace backend::installer
{
RequestDispatcher::RequestDispatcher (ServiceContext& c)
    : context (c)
{
}

PipeReply RequestDispatcher::dispatch (const PeerContext& peer, const PipeMessageHeader& header, const juce::MemoryBlock& payload)
{
    context.logLine ("Processing command: " + juce::String (header.command) + ", RequestID: " + juce::String (header.requestId));

    switch (header.command)
    {
        case static_cast<juce::uint32> (PipeCommand::executeInstaller):
            return InstallerCommands (context).executeInstaller (peer, header.requestId, payload);
        case static_cast<juce::uint32> (PipeCommand::terminateInstaller):
            return InstallerCommands (context).terminateInstaller (peer, payload);
        case static_cast<juce::uint32> (PipeCommand::beginNewTransaction):
            return InstallerCommands (context).beginNewTransaction (peer);
        case static_cast<juce::uint32> (PipeCommand::installerRunState):
            return InstallerCommands (context).installerRunState (peer, payload);
        case static_cast<juce::uint32> (PipeCommand::ping):
            return PipeReply::ok();
        case static_cast<juce::uint32> (PipeCommand::copyResource):
            return FileCommands (context).copyResource (peer, payload);
        case static_cast<juce::uint32> (PipeCommand::deleteResource):
            return FileCommands (context).deleteResource (peer, payload);
        case static_cast<juce::uint32> (PipeCommand::installPresetPack):
            return PackCommands (context).installPresetPack (peer, payload);
        case static_cast<juce::uint32> (PipeCommand::uninstallPresetPack):
            return PackCommands (context).uninstallPresetPack (peer, payload);
        case static_cast<juce::uint32> (PipeCommand::uninstallExpansionPack):
            return PackCommands (context).uninstallExpansionPack (peer, payload);
        default:
            return PipeReply::with (PipeStatus::invalidCommand);
    }
}

juce::var RequestDispatcher::parseJsonRequest (ServiceContext& context, const char* commandName, const juce::MemoryBlock& payload, std::initializer_list<juce::Identifier> keys)
{
    auto* bytes = static_cast<const char*> (payload.getData());
    const auto size = static_cast<int> (payload.getSize());

    // Bytes that are not UTF-8 would make a string that reads past its end.
    if (! kestro::Utf8Text::isWellFormed (bytes, payload.getSize()))
    {
        context.logLine (juce::String (commandName) + " command - Payload: (" + juce::String (size) + " bytes, not UTF-8 or holding a NUL)");
        return {};
    }

    const auto text = juce::String::fromUTF8 (bytes, size);
    context.logLine (juce::String (commandName) + " command - Payload: " + PipePathRule::escapeControlCharacters (text));

    kestro::JsonChecker::Rules rules;
    rules.maxDepth = maxJsonDepth;

    for (auto& key : keys)
        rules.knownKeys.add (key.toString());

    if (const auto checked = kestro::JsonChecker::check (bytes, payload.getSize(), rules); checked.failed())
    {
        context.logLine (juce::String (commandName) + " command - Refused: " + checked.getErrorMessage());
        return {};
    }

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return {};

    return parsed;
}

bool RequestDispatcher::validatePath (ServiceContext& context, const juce::String& text, juce::String& validated)
{
    juce::String error;

    if (PipePathRule::check (text, validated, error))
        return true;

    context.logLine (error);
    return false;
}
} // namespace backend::installer
