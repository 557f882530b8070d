#include "service/PackCommands.h"

#include "platform/FileAccess.h"
#include "service/PresetFiles.h"
#include "service/RequestDispatcher.h"
#include "shared/CompressedValueTree.h"
#include "shared/PipeKeys.h"
#include "shared/PresetLibraryIds.h"

#include <set>

namespace backend::installer
{
using kestro::platform::FileAccess;
using kestro::platform::SafeFs;
using kestro::zintra::PresetFiles;
namespace Ids = kestro::zintra::PresetLibraryIds;

namespace
{
    constexpr const char* cancelledText = "Installer cancelled";
    constexpr const char* deleteFailedText = "Failed to delete resource, most likely due to permissions.";

    juce::String escaped (const juce::String& text) { return PipePathRule::escapeControlCharacters (text); }

    bool isPresetFileName (const juce::String& name)
    {
        return name.endsWithIgnoreCase (".xml") || name.endsWithIgnoreCase (".kestro");
    }

    /** Exchanges the staged folder with the collection folder of that name, or renames it
            there when there is none. Every member may make, rename and remove entries in a
            preset folder, so only a collection folder of the service's own is replaced (checked
            before the exchange, and on the folder opened after it), and what then lies under the
            collection's name must be the very folder staged; otherwise the exchange is undone.
            Returns the failure text.
        */
    juce::String swapIn (ServiceContext& context, const SafeFs::Fd& patches, const juce::File& patchesPath, const SafeFs::Location& staged, const juce::String& collection)
    {
        const int serviceUid = context.policy.getRoots().serviceUid;
        const auto collectionPath = patchesPath.getChildFile (collection);
        const auto before = SafeFs::childOf (patches, patchesPath, collection);
        const auto isServicesFolder = [serviceUid] (const SafeFs::Node& node)
        { return node.isDirectory && node.uid == serviceUid; };

        SafeFs::Node replaced;

        if (before.node.exists)
        {
            replaced = SafeFs::nodeOf (SafeFs::openFolder (before));

            if (! isServicesFolder (before.node) || ! isServicesFolder (replaced) || ! replaced.isSameObject (before.node))
                return PathPolicy::refusalText (collectionPath.getFullPathName());

            // On record before the exchange: a kill after it leaves either folder swept.
            if (! context.stagedCollections.recordReplaced (staged.name, replaced))
                return "Failed to overwrite preset pack: permission denied.";
        }

        if (const auto placed = SafeFs::replaceEntry (patches, staged.name, collection); placed.failed())
        {
            context.logRaw (placed.getErrorMessage() + "\n");
            return "Failed to overwrite preset pack: permission denied.";
        }

        const auto placedNode = SafeFs::childOf (patches, patchesPath, collection).node;
        const auto displaced = SafeFs::childOf (patches, patchesPath, staged.name);
        const auto displacedNode = displaced.node.exists ? SafeFs::nodeOf (SafeFs::openFolder (displaced)) : SafeFs::Node();
        const bool displacedIsReplaced = before.node.exists ? isServicesFolder (displacedNode) && displacedNode.isSameObject (replaced)
                                                            : ! displaced.node.exists;

        if (placedNode.isSameObject (staged.node) && displacedIsReplaced)
            return {};

        if (const auto undone = SafeFs::replaceEntry (patches, collection, staged.name); undone.failed())
            context.logRaw (undone.getErrorMessage() + "\n");

        return placedNode.isSameObject (staged.node) ? PathPolicy::refusalText (collectionPath.getFullPathName())
                                                     : juce::String ("Failed to install preset pack: permission denied.");
    }
} // namespace

PackCommands::PackCommands (ServiceContext& c)
    : context (c),
      requestLog (c)
{
}

PipeReply PackCommands::finish (const PeerContext& peer, const juce::String& result) const
{
    if (result.isEmpty())
        return PipeReply::ok();

    if (result.startsWith (PathPolicy::refusalText ({})))
        return PipeReply::with (PipeStatus::accessDenied, result);

    return PipeReply::with (context.state.isCancelled (peer.uid) ? PipeStatus::cancelled : PipeStatus::failed, result);
}

juce::ValueTree PackCommands::readPreset (const PeerContext& peer, const juce::File& file, int areas, const IsCancelled& isCancelled, PresetReadBudget& budget, juce::MemoryBlock* bytes) const
{
    const auto turn = budget.takeTurn();

    // What this file costs is summed up and charged once its validity is known: a valid
    // preset is charged only what its bytes don't explain. The walk to the file costs per
    // folder, whether anything is found there or not.
    auto cost = PresetReadBudget::costOfOpening (file);

    if (! budget.canAfford (cost))
    {
        budget.exhaust();
        return {};
    }

    // Once a file brought new names, the names of files read before, no longer used by
    // any tree, leave JUCE's identifier pool now rather than in its own time: each new name
    // costs per name the pool holds. The caller's own names let go of them too; a pack's
    // presets share their names, so the next file takes them back and keeps them.
    if (budget.takeNewNames())
    {
        budget.identifiers().clear();
        juce::StringPool::getGlobalPool().garbageCollect();
    }

    PathPolicy::Resolved resolved;
    juce::MemoryBlock data;

    if (context.policy.resolve (peer, file, areas, resolved).failed()
        || ! resolved.location.node.isRegular || ! PathPolicy::targetIsAcceptable (resolved)
        || SafeFs::readFile (resolved.location, kestro::CompressedValueTree::maxFileBytes, data).failed())
    {
        budget.charge (cost);
        return {};
    }

    // Read only when what is left would pay for the bytes the dearest way they may be read;
    // and the inflating stops where the budget does: a small stream that would inflate far
    // is cut short, not read to its cap.
    const auto size = (juce::int64) data.getSize();

    if (! budget.canAfford (cost + PresetReadBudget::costOfReading (size)))
    {
        budget.exhaust();
        return {};
    }

    PresetFiles::Inflation inflation;
    inflation.limit = juce::jmin (kestro::CompressedValueTree::maxInflatedBytes, budget.affordableInflatedBytes (cost + PresetReadBudget::costPerByteRead * size));
    auto tree = PresetFiles::presetTreeFromData (data.getData(), data.getSize(), isCancelled, &inflation, &budget.identifiers());

    // Bytes that were no compressed tree were parsed (or tried) as XML.
    cost += inflation.bytes == 0 ? PresetReadBudget::costOfReading (size)
                                 : PresetReadBudget::costPerByteRead * size + PresetReadBudget::costPerByteInflated * (juce::int64) inflation.bytes;
    cost += budget.costOfTree (tree);

    const bool valid = PresetFiles::isValidPreset (tree);

    if (valid)
        cost = juce::jmax ((juce::int64) 0, cost - PresetReadBudget::allowanceFor (file, size));

    if (! budget.charge (cost) || ! valid)
        return {};

    if (bytes != nullptr)
        *bytes = std::move (data);

    return tree;
}

juce::Array<juce::File> PackCommands::findPresetFiles (const SafeFs::Location& folder, PresetReadBudget& budget) const
{
    const auto turn = budget.takeTurn();
    SafeFs::WalkCount count;
    count.maxEntries = budget.affordableEntries();
    auto files = SafeFs::findFiles (folder, PresetFiles::presetFilePattern, 32, &count);

    // A folder of more files than a request may list is refused, not read in part.
    if (! budget.chargeWalk (count.entries, count.folders) || count.cutShort)
    {
        budget.exhaust();
        return {};
    }

    return files;
}

//==============================================================================
PipeReply PackCommands::installPresetPack (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "InstallPresetPack", payload, { PipeKeys::presetPackSourceDirectory, PipeKeys::presetPackDestinationDirectory });

    if (! request.isObject())
        return PipeReply::with (PipeStatus::invalidParameters);

    const auto sourceText = request[PipeKeys::presetPackSourceDirectory].toString();
    const auto destinationText = request[PipeKeys::presetPackDestinationDirectory].toString();

    if (sourceText.isEmpty() || destinationText.isEmpty())
        return PipeReply::with (PipeStatus::invalidParameters, "Missing required preset pack fields");

    juce::String source, destination;

    if (! RequestDispatcher::validatePath (context, sourceText, source) || ! RequestDispatcher::validatePath (context, destinationText, destination))
        return PipeReply::with (PipeStatus::invalidParameters);

    PathPolicy::Resolved from;

    if (context.policy.resolve (peer, juce::File (source), PathPolicy::peerArea, from).failed())
    {
        juce::File root;

        if (context.policy.areaOf (peer, juce::File (source), root) == PathPolicy::peerArea && ! SafeFs::nodeOf (juce::File (source)).exists)
            return PipeReply::with (PipeStatus::failed, "Source directory not found: " + source);

        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (source));
    }

    if (! from.location.node.isDirectory)
        return PipeReply::with (PipeStatus::failed, "Source directory not found: " + source);

    if (! PathPolicy::targetIsAcceptable (from))
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (source));

    if (! context.policy.isPatchesFolder (juce::File (destination)))
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (destination));

    if (context.state.isCancelled (peer.uid))
        return PipeReply::with (PipeStatus::cancelled, cancelledText);

    return finish (peer, installPresetPackFiles (peer, juce::File (source), juce::File (destination), [this, &peer]
                                                 { return context.state.isCancelled (peer.uid) || context.requestHasEnded (peer); }));
}

juce::String PackCommands::installPresetPackFiles (const PeerContext& peer, const juce::File& source, const juce::File& destination, const IsCancelled& isCancelled)
{
    if (isCancelled())
        return cancelledText;

    PathPolicy::Resolved from;

    if (context.policy.resolve (peer, source, PathPolicy::peerArea, from).failed() || ! from.location.node.isDirectory)
        return "Preset source directory does not exist: " + source.getFullPathName();

    const auto budget = context.readBudgets.join (peer.uid);
    const auto files = findPresetFiles (from.location, *budget);

    if (budget->isExhausted())
        return PresetReadBudget::exhaustedText;

    if (files.isEmpty())
        return "No valid patch files found in download resource.";

    int owner = -1;
    juce::File collectionFolder;
    juce::String collection;
    SafeFs::Fd patchesFolder;
    SafeFs::Location staged; // the new collection, made beside the old one
    SafeFs::Fd stagedFd;
    std::set<juce::String> copiedNames; // looked up once a file: thousands of them
    int copied = 0, copyFailures = 0, invalidFiles = 0;

    // Until it is swapped in, the new collection goes on every way out: the old one stays.
    // Either way the staged name is given up, so a later sweep may take what is left there.
    bool swapped = false;
    const juce::ScopeGuard discardStaged { [&]
                                           {
                                               if (! swapped && staged.node.exists && ! context.stagedCollections.discard (patchesFolder, staged.name, peer.uid))
                                                   logUnswept ({ staged.path.getFullPathName() });

                                               if (staged.name.isNotEmpty())
                                                   context.stagedCollections.finished (staged.name);
                                           } };

    for (auto& file : files)
    {
        if (isCancelled())
            return cancelledText;

        // What is installed is the very bytes that were validated, never a second read.
        juce::MemoryBlock bytes;
        const auto preset = readPreset (peer, file, PathPolicy::peerArea, isCancelled, *budget, &bytes);

        if (budget->isExhausted())
            return PresetReadBudget::exhaustedText;

        if (! preset.isValid())
        {
            ++invalidFiles;
            requestLog.line (escaped (file.getFileName()) + " is invalid.\n");
            continue;
        }

        if (! stagedFd.isValid())
        {
            // Folders are made only once there is a preset to put in them.
            PathPolicy::Resolved target;

            if (context.policy.resolve (peer, destination, PathPolicy::commonAppData, target, true).failed()
                || SafeFs::ensureFolder (target.location, 0755, target.areaOwner, -1).failed())
                return "Failed to install preset pack: permission denied.";

            // Everything below happens through this descriptor: a name above it swapped
            // for a link after the check can't move the work elsewhere.
            patchesFolder = SafeFs::openFolder (target.location);

            if (! patchesFolder.isValid())
                return "Failed to install preset pack: permission denied.";

            owner = target.areaOwner;

            // The first valid preset names the folder for the whole pack. The new collection
            // is made beside the old one and swapped in once complete, so a failure on the
            // way (a full disk) leaves the old one as it was.
            collection = preset.getChildWithName (Ids::metadata)[Ids::collection].toString();
            collectionFolder = destination.getChildFile (collection);

            juce::StringArray unswept;
            const auto made = context.stagedCollections.stage (patchesFolder, destination, owner, staged, unswept);
            logUnswept (unswept);

            if (made.failed())
                return "Failed to install preset pack: permission denied.";

            // Opened by name in a folder where members rename entries: it must be the very
            // folder just made.
            stagedFd = SafeFs::openFolder (staged);

            if (! SafeFs::nodeOf (stagedFd).isSameObject (staged.node))
                return "Failed to install preset pack: permission denied.";
        }

        const auto targetFile = collectionFolder.getChildFile (file.getFileName());
        const auto written = SafeFs::writeNewFileIn (stagedFd, file.getFileName(), bytes.getData(), bytes.getSize(), 0644, owner, -1);

        if (written.wasOk())
        {
            if (! copiedNames.insert (file.getFileName()).second)
                requestLog.line ("Overwritten: " + escaped (file.getFileName()) + "\n");

            ++copied;
            requestLog.line ("Successfully copied " + escaped (file.getFileName()) + " to " + escaped (targetFile.getFullPathName()) + "\n");
        }
        else
        {
            ++copyFailures;
            requestLog.line ("Failed copy of " + escaped (file.getFileName()) + " to " + escaped (targetFile.getFullPathName()) + ": " + written.getErrorMessage() + "\n");
        }
    }

    // An incomplete collection never replaces a complete one.
    if (copied == 0 || copyFailures > 0)
        return "No presets were installed. Failures: " + juce::String (copyFailures) + ", invalid files: " + juce::String (invalidFiles);

    if (isCancelled())
        return cancelledText;

    // The presets were written unsynced, one after the other; they are on the disk before
    // they replace anything.
    if (const auto synced = SafeFs::syncFileSystem (stagedFd); synced.failed())
    {
        context.logRaw (synced.getErrorMessage() + "\n");
        return "Failed to install preset pack: permission denied.";
    }

    if (const auto failed = swapIn (context, patchesFolder, destination, staged, collection); failed.isNotEmpty())
    {
        // The staged folder may have been moved to a name of someone else's choosing: the
        // validated presets are taken out of it wherever it lies.
        SafeFs::emptyFolder (stagedFd);
        return failed;
    }

    // The collection folder replaced, if there was one, now has the staged name.
    swapped = true;

    // Granted is only what this request made: the new collection and the preset folder
    // itself, never what others keep beside it.
    const auto granted = FileAccess::grant (stagedFd, collectionFolder.getFullPathName(), FileAccess::readWrite, true, context.policy.getRoots().serviceUid);
    const auto marked = granted.wasOk() ? grantAccessAndMarkForScan (peer, destination) : granted.getErrorMessage();

    // The new collection is in place: a replaced one that can't be removed is logged (and
    // swept later), not a failure. What other members keep in it moves to the new one.
    if (! context.stagedCollections.discard (patchesFolder, staged.name, peer.uid, stagedFd))
        logUnswept ({ staged.path.getFullPathName() });

    return marked;
}

void PackCommands::logUnswept (const juce::StringArray& unswept) const
{
    for (const auto& path : unswept)
        context.logRaw ("Could not remove the staged folder " + escaped (path) + "\n");
}

void PackCommands::sweepStagedCollections()
{
    logUnswept (context.stagedCollections.sweepAll());
}

juce::String PackCommands::grantAccessAndMarkForScan (const PeerContext& peer, const juce::File& folder)
{
    PathPolicy::Resolved resolved;

    if (context.policy.resolve (peer, folder, PathPolicy::commonAppData | PathPolicy::peerArea, resolved).failed()
        || ! resolved.location.node.isDirectory)
        return "Cannot grant access; path does not exist: " + folder.getFullPathName();

    const bool machineSide = resolved.area == PathPolicy::commonAppData;

    // The grants go through the folder the walk opened: a folder on the way swapped for a
    // link since can't send them elsewhere. They reach the folder and the marker alone, and
    // only when they are the service's: what members keep in a shared folder stays theirs.
    const auto fd = SafeFs::openFolder (resolved.location);
    const int serviceUid = context.policy.getRoots().serviceUid;

    if (machineSide)
    {
        const auto granted = FileAccess::grant (fd, folder.getFullPathName(), FileAccess::readWrite, false, serviceUid);

        if (granted.failed())
            return granted.getErrorMessage();
    }

    const auto created = SafeFs::createEmptyFile (fd, ".scan", machineSide ? 0644 : 0600, resolved.areaOwner, -1);

    if (created.failed())
        return created.getErrorMessage();

    if (! machineSide)
        return {};

    const auto granted = FileAccess::grantIn (fd, ".scan", folder.getChildFile (".scan").getFullPathName(), FileAccess::readWrite, false, serviceUid);
    return granted.wasOk() ? juce::String() : granted.getErrorMessage();
}

//==============================================================================
PipeReply PackCommands::uninstallPresetPack (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "UninstallPresetPack", payload, { PipeKeys::mdlLibFile, PipeKeys::collectionName, PipeKeys::contentLocation });

    if (! request.isObject())
        return PipeReply::with (PipeStatus::invalidParameters);

    const auto libraryText = request[PipeKeys::mdlLibFile].toString();
    const auto collection = request[PipeKeys::collectionName].toString();
    const auto contentText = request[PipeKeys::contentLocation].toString();

    if (libraryText.isEmpty() || collection.isEmpty() || contentText.isEmpty())
        return PipeReply::with (PipeStatus::invalidParameters, "Missing required preset pack uninstall fields");

    juce::String library, content;

    if (! RequestDispatcher::validatePath (context, libraryText, library) || ! RequestDispatcher::validatePath (context, contentText, content))
        return PipeReply::with (PipeStatus::invalidParameters);

    juce::File root;

    if (juce::File (library).getFileName() != PresetFiles::libraryFileName
        || context.policy.areaOf (peer, juce::File (library), root) != PathPolicy::peerArea)
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (library));

    const bool contentAllowed = context.policy.isPatchesFolder (juce::File (content))
                                || context.policy.areaOf (peer, juce::File (content), root) == PathPolicy::peerArea;

    if (! contentAllowed)
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (content));

    if (context.state.isCancelled (peer.uid))
        return PipeReply::with (PipeStatus::cancelled, cancelledText);

    return finish (peer, uninstallPresetPackByCollection (peer, juce::File (library), collection, juce::File (content), [this, &peer]
                                                          { return context.state.isCancelled (peer.uid) || context.requestHasEnded (peer); }));
}

juce::String PackCommands::uninstallPresetPackByCollection (const PeerContext& peer, const juce::File& library, const juce::String& collection, const juce::File& content, const IsCancelled& isCancelled)
{
    // The branch is chosen by the same walk the library operation makes.
    PathPolicy::Resolved lib;

    if (context.policy.resolve (peer, library, PathPolicy::peerArea, lib).wasOk())
    {
        if (lib.location.node.isRegular)
            return uninstallPresetPackFromLibrary (peer, library, collection, isCancelled);

        if (lib.location.node.exists)
            return PathPolicy::refusalText (library.getFullPathName());
    }
    else if (! isGone (peer, library, PathPolicy::peerArea))
    {
        return PathPolicy::refusalText (library.getFullPathName());
    }

    const int contentAreas = PathPolicy::commonAppData | PathPolicy::peerArea;
    PathPolicy::Resolved folder;

    if (content == juce::File())
        return {};

    if (context.policy.resolve (peer, content, contentAreas, folder).failed())
        return isGone (peer, content, contentAreas) ? juce::String() : PathPolicy::refusalText (content.getFullPathName());

    if (! folder.location.node.exists)
        return {};

    if (! folder.location.node.isDirectory || ! PathPolicy::targetIsAcceptable (folder))
        return PathPolicy::refusalText (content.getFullPathName());

    int deleted = 0;
    const auto budget = context.readBudgets.join (peer.uid);
    const auto files = findPresetFiles (folder.location, *budget);

    if (budget->isExhausted())
        return PresetReadBudget::exhaustedText;

    for (auto& file : files)
    {
        if (isCancelled())
            return cancelledText;

        const auto preset = readPreset (peer, file, PathPolicy::peerArea | PathPolicy::commonAppData, isCancelled, *budget);

        if (budget->isExhausted())
            return PresetReadBudget::exhaustedText;

        if (! preset.isValid() || preset.getChildWithName (Ids::metadata)[Ids::collection].toString() != collection)
            continue;

        PathPolicy::Resolved target;
        const bool removed = context.policy.resolve (peer, file, PathPolicy::commonAppData | PathPolicy::peerArea, target).wasOk()
                             && PathPolicy::targetIsAcceptable (target) && SafeFs::removeOne (target.location);

        if (removed)
        {
            ++deleted;
            requestLog.line ("Successfully deleted " + escaped (file.getFullPathName()) + "\n");
        }
        else
        {
            requestLog.line ("Failed to delete " + escaped (file.getFullPathName()) + "\n");
        }
    }

    if (deleted > 0 && SafeFs::nodeOf (content).isDirectory)
        return grantAccessAndMarkForScan (peer, content);

    return {};
}

bool PackCommands::isGone (const PeerContext& peer, const juce::File& path, int areas) const
{
    // The nearest folder the walk reaches must lack the next name; a refusal on the way
    // (a link, a foreign folder) is not "gone".
    juce::File areaRoot;

    if ((context.policy.areaOf (peer, path, areaRoot) & areas) == 0)
        return false;

    for (auto f = path; f.isAChildOf (areaRoot); f = f.getParentDirectory())
    {
        PathPolicy::Resolved resolved;

        if (context.policy.resolve (peer, f, areas, resolved).wasOk())
            return ! resolved.location.node.exists;
    }

    return false;
}

bool PackCommands::mayDeleteLibraryEntry (const PeerContext& peer, const juce::File& file) const
{
    if (! isPresetFileName (file.getFileName()))
        return false;

    juce::File root;
    const int area = context.policy.areaOf (peer, file, root);

    if (area == PathPolicy::peerArea)
        return true;

    if (area != PathPolicy::commonAppData)
        return false;

    // Inside some "<common app data>/Kestro/<name>/Patches".
    for (auto folder = file.getParentDirectory(); folder.isAChildOf (context.policy.getRoots().commonAppData); folder = folder.getParentDirectory())
        if (context.policy.isPatchesFolder (folder))
            return true;

    return false;
}

juce::ValueTree PackCommands::readLibrary (const SafeFs::Location& library, const IsCancelled& isCancelled, PresetReadBudget& budget) const
{
    const auto turn = budget.takeTurn();

    if (! budget.charge (PresetReadBudget::costOfOpening (library.path)))
        return {};

    juce::MemoryBlock data;

    if (SafeFs::readFile (library, kestro::CompressedValueTree::maxFileBytes, data).failed()
        || ! budget.charge (PresetReadBudget::costPerByteRead * (juce::int64) data.getSize()))
        return {};

    juce::MemoryBlock inflated;
    size_t inflatedBytes = 0;
    const auto limit = juce::jmin (kestro::CompressedValueTree::maxInflatedBytes, budget.affordableInflatedBytes());
    const bool whole = kestro::CompressedValueTree::inflate (data.getData(), data.getSize(), inflated, limit, isCancelled, &inflatedBytes);

    if (! budget.charge (PresetReadBudget::costPerByteInflated * (juce::int64) inflatedBytes) || ! whole)
        return {};

    const auto tree = kestro::CompressedValueTree::fromData (inflated.getData(), inflated.getSize(), isCancelled, &budget.identifiers());
    return budget.chargeTree (tree) ? tree : juce::ValueTree();
}

juce::String PackCommands::uninstallPresetPackFromLibrary (const PeerContext& peer, const juce::File& library, const juce::String& collection, const IsCancelled& isCancelled)
{
    PathPolicy::Resolved lib;

    if (context.policy.resolve (peer, library, PathPolicy::peerArea, lib).failed() || ! lib.location.node.isRegular
        || ! PathPolicy::targetIsAcceptable (lib))
        return PathPolicy::refusalText (library.getFullPathName());

    const auto budget = context.readBudgets.join (peer.uid);
    auto tree = readLibrary (lib.location, isCancelled, *budget);

    if (budget->isExhausted())
        return PresetReadBudget::exhaustedText;

    if (! tree.isValid())
        return "Failed to uninstall preset pack.";

    if (isCancelled())
        return cancelledText;

    int deleted = 0;

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        if (isCancelled())
            break;

        auto entry = tree.getChild (i);

        if (entry[Ids::collection].toString() != collection)
            continue;

        const auto file = juce::File::isAbsolutePath (entry[Ids::path].toString()) ? juce::File (entry[Ids::path].toString()) : juce::File();
        bool removed = false;

        if (file != juce::File() && mayDeleteLibraryEntry (peer, file))
        {
            // Each entry is a walk to its file, and to each folder above it when that is
            // gone: the entries handled stop where the budget does.
            const auto turn = budget->takeTurn();

            if (! budget->charge (PresetReadBudget::costOfOpening (file)))
                break;

            PathPolicy::Resolved target;

            if (context.policy.resolve (peer, file, PathPolicy::commonAppData | PathPolicy::peerArea, target).wasOk())
            {
                const auto& node = target.location.node;
                removed = ! node.exists || (node.isRegular && PathPolicy::targetIsAcceptable (target) && SafeFs::removeOne (target.location));
            }
            else if (budget->charge (PresetReadBudget::costOfOpening (file) * PresetReadBudget::levelsOf (file)))
            {
                // A file whose folder is already gone is as deleted as it gets.
                removed = isGone (peer, file, PathPolicy::commonAppData | PathPolicy::peerArea);
            }
        }

        if (removed)
        {
            tree.removeChild (i, nullptr);
            ++deleted;
            requestLog.line ("Successfully deleted " + escaped (file.getFullPathName()) + "\n");
        }
        else
        {
            requestLog.line ("Failed to delete " + escaped (entry[Ids::path].toString()) + "\n");
        }
    }

    if (deleted > 0)
    {
        // Written into the folder the library was read from, through its descriptor.
        const auto bytes = kestro::CompressedValueTree::toCompressedData (tree);
        SafeFs::writeFileIn (SafeFs::openParent (lib.location), lib.location.name, bytes.getData(), bytes.getSize(), lib.location.node.mode & 0666, lib.location.node.uid, lib.location.node.gid);
    }

    if (budget->isExhausted())
        return PresetReadBudget::exhaustedText;

    return isCancelled() ? juce::String (cancelledText) : juce::String();
}

//==============================================================================
PipeReply PackCommands::uninstallExpansionPack (const PeerContext& peer, const juce::MemoryBlock& payload)
{
    const auto request = RequestDispatcher::parseJsonRequest (context, "UninstallExpansionPack", payload, { PipeKeys::expansionPackSourceFile, PipeKeys::patchesLocation });

    if (! request.isObject())
        return PipeReply::with (PipeStatus::invalidParameters);

    const auto packText = request[PipeKeys::expansionPackSourceFile].toString();
    const auto patchesText = request[PipeKeys::patchesLocation].toString();

    if (packText.isEmpty() || patchesText.isEmpty())
        return PipeReply::with (PipeStatus::invalidParameters, "Missing required expansion pack uninstall fields");

    juce::String pack, patches;

    if (! RequestDispatcher::validatePath (context, packText, pack) || ! RequestDispatcher::validatePath (context, patchesText, patches))
        return PipeReply::with (PipeStatus::invalidParameters);

    juce::File root;
    const int packAreas = PathPolicy::programFiles | PathPolicy::commonAppData | PathPolicy::peerArea;

    if (! pack.endsWithIgnoreCase (".zlq2") || (context.policy.areaOf (peer, juce::File (pack), root) & packAreas) == 0)
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (pack));

    if (! context.policy.isPatchesFolder (juce::File (patches)))
        return PipeReply::with (PipeStatus::accessDenied, PathPolicy::refusalText (patches));

    if (context.state.isCancelled (peer.uid))
        return PipeReply::with (PipeStatus::cancelled, cancelledText);

    return finish (peer, uninstallExpansionPackFile (peer, juce::File (pack), juce::File (patches), [this, &peer]
                                                     { return context.state.isCancelled (peer.uid) || context.requestHasEnded (peer); }));
}

juce::String PackCommands::uninstallExpansionPackFile (const PeerContext& peer, const juce::File& pack, const juce::File& patches, const IsCancelled& isCancelled)
{
    if (isCancelled())
        return cancelledText;

    context.logRaw ("Uninstalling expansion pack " + escaped (pack.getFileNameWithoutExtension()));

    PathPolicy::Resolved resolved;
    const int areas = PathPolicy::programFiles | PathPolicy::commonAppData | PathPolicy::peerArea;
    const bool located = context.policy.resolve (peer, pack, areas, resolved).wasOk();

    if (! located && SafeFs::nodeOf (pack).exists)
    {
        context.logRaw (juce::String (deleteFailedText) + "\n");
        return deleteFailedText;
    }

    if (! located || ! resolved.location.node.exists)
    {
        context.logRaw ("Expansion pack not found; treating as already uninstalled.\n");
        return {};
    }

    if (! resolved.location.node.isRegular || ! PathPolicy::targetIsAcceptable (resolved) || ! SafeFs::removeOne (resolved.location))
    {
        context.logRaw (juce::String (deleteFailedText) + "\n");
        return deleteFailedText;
    }

    context.logRaw ("Resource deleted successfully.\n");

    if (SafeFs::nodeOf (patches).isDirectory)
        return grantAccessAndMarkForScan (peer, patches);

    return {};
}
} // namespace backend::installer
