/*
 * Carries out a caller's requests to copy a file into a machine folder and to delete a file or
 * folder. Both commands parse the JSON payload, validate its paths, have the path policy resolve
 * them for this caller, check the node that was found, and only then act through SafeFs. The work
 * is done on the resolved location, not on the path text, so a new step should use that location
 * too. Malformed requests, policy refusals and failed work each get a status of their own.
 */
#include "service/FileCommands.h"

#include "service/RequestDispatcher.h"
#include "shared/PipeKeys.h"

namespace backend::installer
{
using kestro::platform::SafeFs;

FileCommands::FileCommands (ServiceContext& c)
    : context (c)
{
}

// srcPath names a file but destPath names a folder, which is made when missing; the copy keeps the
// source's name.
PipeReply FileCommands::copyResource (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "CopyResource", payload, { PipeKeys::srcPath, PipeKeys::destPath });

    if (! request.isObject())
        return PipeReply::with (PipeStatus::invalidParameters);

    juce::String source, destination;

    if (! RequestDispatcher::validatePath (context, request[PipeKeys::srcPath].toString(), source)
        || ! RequestDispatcher::validatePath (context, request[PipeKeys::destPath].toString(), destination))
        return PipeReply::with (PipeStatus::invalidParameters);

    PathPolicy::Resolved from;
    const auto sourceFound = context.policy.resolve (peer,
                                                     juce::File (source),
                                                     PathPolicy::peerArea | PathPolicy::programFiles | PathPolicy::commonAppData,
                                                     from);
    juce::File areaRoot;

    if (sourceFound.failed())
    {
        // "Not found" is told only for a path inside some area. Outside them all the reply is the
        // same refusal whether or not the file exists, so a caller cannot probe for files there.
        if (context.policy.areaOf (peer, juce::File (source), areaRoot) != 0 && ! SafeFs::nodeOf (juce::File (source)).exists)
            return PipeReply::with (PipeStatus::failed, "Source file not found: " + source);

        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (source));
    }

    if (! from.location.node.exists || from.location.node.isDirectory)
        return PipeReply::with (PipeStatus::failed, "Source file not found: " + source);

    if (! from.location.node.isRegular || ! PathPolicy::targetIsAcceptable (from))
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (source));

    const auto noWriteAccess = PipeReply::with (PipeStatus::accessDenied, "Failed. No write access to destination directory.");
    // The caller's own area is missing here although it is allowed as a source: copies go only to
    // machine folders.
    const int destinationAreas = PathPolicy::programFiles | PathPolicy::commonAppData | PathPolicy::machinePlugins;

    if ((context.policy.areaOf (peer, juce::File (destination), areaRoot) & destinationAreas) == 0)
        return noWriteAccess;

    PathPolicy::Resolved to;

    // Called with an empty path, cannotCreateText gives the fixed start of its message. If that
    // text were changed to begin with the path, a folder that could not be made would be reported
    // as a refusal.
    if (const auto found = context.policy.resolve (peer, juce::File (destination), destinationAreas, to, true); found.failed())
    {
        // A link or a foreign folder on the way is a refusal, not a folder that could not be made.
        if (found.getErrorMessage().startsWith (PathPolicy::cannotCreateText ({})))
            return PipeReply::with (PipeStatus::failed, "Failed to create destination directory.");

        return noWriteAccess;
    }

    if (to.location.node.isLink)
        return noWriteAccess;

    if (SafeFs::ensureFolder (to.location, 0755, to.areaOwner, -1).failed())
        return PipeReply::with (PipeStatus::failed, "Failed to create destination directory.");

    const auto target = juce::File (destination).getChildFile (from.location.name);

    // Copying /opt/A/x.bin to /opt/A ends here, before the file would be copied onto itself.
    if (target == juce::File (source))
        return PipeReply::ok(); // the file is already there

    const auto folder = SafeFs::openFolder (to.location);
    // Only whether anyone may execute the source counts: 0700 becomes 0755 and 0640 becomes 0644,
    // and no other mode bit is carried over.
    const int mode = (from.location.node.mode & 0111) != 0 ? 0755 : 0644;

    if (! folder.isValid() || SafeFs::copyFileInto (from.location, folder, from.location.name, mode, to.areaOwner, -1, [this, &peer]
                                                    { return context.requestHasEnded (peer); })
                                  .failed())
        return PipeReply::with (PipeStatus::failed, "Failed to copy resource, most likely due to permissions.");

    // Escaped, so that a line break in a file name cannot start a log line of its own.
    context.logLine ("Resource copied successfully to " + PipePathRule::escapeControlCharacters (target.getFullPathName()));
    return PipeReply::ok();
}

PipeReply FileCommands::deleteResource (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "DeleteResource", payload, { PipeKeys::srcPath });

    if (! request.isObject())
        return PipeReply::with (PipeStatus::invalidParameters);

    juce::String path;

    if (! RequestDispatcher::validatePath (context, request[PipeKeys::srcPath].toString(), path))
        return PipeReply::with (PipeStatus::invalidParameters);

    const int areas = PathPolicy::programFiles | PathPolicy::commonAppData | PathPolicy::machinePlugins | PathPolicy::peerArea;
    const auto notFound = PipeReply::with (PipeStatus::failed, "Source not found: " + path);
    const auto refused = PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (path));
    juce::File areaRoot;

    if ((context.policy.areaOf (peer, juce::File (path), areaRoot) & areas) == 0)
        return refused;

    PathPolicy::Resolved resolved;

    // The area was checked above, so telling a missing path from a refused one shows nothing about
    // files outside the areas.
    if (context.policy.resolve (peer, juce::File (path), areas, resolved).failed())
        return SafeFs::nodeOf (juce::File (path)).exists ? refused : notFound;

    if (! resolved.location.node.exists)
        return notFound;

    if (! PathPolicy::targetIsAcceptable (resolved))
        return refused;

    // Every member may make entries in some machine folders (the preset folders): there a
    // caller removes only what is the service's or its own, never another member's.
    const bool machineArea = resolved.area != PathPolicy::peerArea;
    const int serviceUid = context.policy.getRoots().serviceUid;
    // These two uids bound the whole removal. With the service at uid 0 and a caller at 1000, a
    // machine folder gives 0 and 1000; in the caller's own area only areaOwner counts, as -1 is no
    // user's id.
    const int onlyOwner = machineArea ? serviceUid : resolved.areaOwner;
    const int orOwner = machineArea ? peer.uid : -1;

    // Checks the named item itself, so that another member's file gets a refusal before anything
    // is logged or removed; what lies inside a folder is left to the uids passed to
    // removeRecursively.
    if (machineArea && resolved.location.node.uid != serviceUid && resolved.location.node.uid != peer.uid)
        return refused;

    context.logLine ("Deleting resource from " + PipePathRule::escapeControlCharacters (path));

    if (! SafeFs::removeRecursively (resolved.location, onlyOwner, orOwner))
        return PipeReply::with (PipeStatus::failed, "Failed to delete resource, most likely due to permissions.");

    context.logLine ("Resource deleted successfully.");
    return PipeReply::ok();
}
} // namespace backend::installer
