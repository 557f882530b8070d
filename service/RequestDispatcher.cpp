#include "service/RequestDispatcher.h"

#include "service/FileCommands.h"
#include "service/InstallerCommands.h"
#include "service/PackCommands.h"

namespace backend::installer
{
namespace
{
    /** True when no array or object nests deeper than maxDepth and no number is too long
        for the parser. JUCE's JSON parser
        recurses once per level, so a frame of "[" would overflow a thread's stack.
        Only quotes that can open a string to the parser are skipped as strings; a
        quote it would reject ends its parse, so brackets after it never recurse. */
    bool jsonNestsWithin (const char* text, size_t size, int maxDepth)
    {
        int depth = 0, digitsInARow = 0;

        for (size_t i = 0; i < size && text[i] != 0; ++i)
        {
            const char c = text[i];

            // The parser gathers an integer's digits in 64 bits without a check: 19 or more
            // overflow it. No request holds such a number.
            digitsInARow = (c >= '0' && c <= '9') ? digitsInARow + 1 : 0;

            if (digitsInARow > 18)
                return false;

            if (c == '[' || c == '{')
            {
                if (++depth > maxDepth)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                depth = juce::jmax (0, depth - 1);
            }
            else if (c == '"' || c == '\'')
            {
                for (++i; i < size && text[i] != 0 && text[i] != c; ++i)
                    if (text[i] == '\\')
                        ++i;

                if (i >= size || text[i] == 0)
                    return true;
            }
        }

        return true;
    }
} // namespace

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

juce::var RequestDispatcher::parseJsonRequest (ServiceContext& context, const char* commandName, const juce::MemoryBlock& payload)
{
    auto* bytes = static_cast<const char*> (payload.getData());
    const auto size = static_cast<int> (payload.getSize());

    // Bytes that are not UTF-8 would make a string that reads past its end.
    if (size > 0 && ! juce::CharPointer_UTF8::isValidString (bytes, size))
    {
        context.logLine (juce::String (commandName) + " command - Payload: (" + juce::String (size) + " bytes, not UTF-8)");
        return {};
    }

    const auto text = juce::String::fromUTF8 (bytes, size);
    context.logLine (juce::String (commandName) + " command - Payload: " + PipePathRule::escapeControlCharacters (text));

    if (! jsonNestsWithin (bytes, static_cast<size_t> (size), maxJsonDepth))
    {
        context.logLine (juce::String (commandName) + " command - JSON nested too deeply");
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
