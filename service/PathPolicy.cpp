/*
 * Decides whether a caller's path lies in a folder the service may act in, then reaches it from an
 * open folder descriptor instead of by name alone. The roots are worked out first, the constructor
 * notes which machine folders exist, and openRoots makes and opens them. That call must finish
 * before requests are served, because resolve reads openedRoots without a lock. For each request,
 * resolve classifies the path with areaOf, derives the owner its folders must have, tests the root
 * and walks down to the target. After start-up only seenRoots still changes, under its own mutex.
 */
#include "service/PathPolicy.h"

#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/LocalServiceManager.h"
#include "shared/ProductFolders.h"

namespace backend::installer
{
using kestro::platform::FolderKind;
using kestro::platform::SafeFs;

namespace
{
    // The root itself counts as inside, which isAChildOf alone would deny. An unset root contains
    // nothing.
    bool isInside (const juce::File& path, const juce::File& root)
    {
        return root != juce::File() && (path == root || path.isAChildOf (root));
    }
} // namespace

PathPolicy::Roots PathPolicy::rootsForThisMachine()
{
    namespace kp = kestro::platform;
    Roots r;
    r.programFiles = kestro::install::makerFolder (FolderKind::programFiles);
    r.serviceFolder = kestro::install::installerFolder (FolderKind::programFiles);
    r.commonAppData = kestro::install::makerFolder (FolderKind::commonAppData);

    // This uid is the owner resolve demands of folders in the machine areas, so it has to be the
    // account the service really acts as.
    r.serviceUid = kp::Identity::effectiveUserId();
    r.serviceRegistry = kp::LocalServiceManager::getDefaultRegistryFolder();

    if (kp::Folders::isSandboxed())
    {
        r.sandbox = kp::Folders::sandboxRoot();
        r.sandboxOwner = kp::Folders::sandboxOwner();

        for (auto kind : { FolderKind::vst3, FolderKind::vst2 })
            if (auto f = kp::folder (kind); f != juce::File())
                r.machinePlugins.add (f);

        // These are the whole machine folders, wider than the maker's folders inside them. areaOf
        // uses them to keep the rest of each one out of the caller's area, which in a sandbox is
        // the sandbox itself.
        for (auto kind : { FolderKind::commonAppData, FolderKind::programFiles, FolderKind::runtime, FolderKind::serviceLogs, FolderKind::vst3, FolderKind::vst2 })
            r.sandboxMachineFolders.add (r.sandbox.getChildFile (kp::kindName (kind)));

        const auto runtime = kp::folder (FolderKind::runtime);
        // An unset folder has to be passed on as unset: a child of an empty File would be a
        // non-empty path and would pass the later tests against juce::File().
        r.stagingFolder = runtime != juce::File() ? runtime.getChildFile ("staging") : juce::File();
    }
    else
    {
        for (auto path : { "/usr/lib/vst3", "/usr/local/lib/vst3", "/usr/lib/vst", "/usr/local/lib/vst" })
            r.machinePlugins.add (juce::File (path));

        r.stagingFolder = r.serviceFolder != juce::File() ? r.serviceFolder.getChildFile ("staging") : juce::File();
    }

    return r;
}

PathPolicy::PathPolicy (Roots r)
    : roots (std::move (r))
{
    // The machine roots present at start are the ones every later walk must find.
    juce::Array<juce::File> machineRoots { roots.programFiles, roots.commonAppData };
    machineRoots.addArray (roots.machinePlugins);

    for (auto& root : machineRoots)
    {
        SafeFs::Node node;

        // A root that is missing now gets no entry. isKnownMachineRoot then records the first
        // folder that resolve finds there.
        if (SafeFs::openRoot (root, node).isValid() && node.isDirectory)
            seenRoots.emplace (root.getFullPathName().toStdString(), node);
    }
}

// One failed root does not stop the others: its path is collected, the loop goes on, and the roots
// that did open stay usable even though the result is a failure. On a real machine a root that
// does not open is left out without being reported, and resolve opens it by path when it is
// needed.
juce::Result PathPolicy::openRoots()
{
    juce::Array<juce::File> machineRoots { roots.programFiles, roots.commonAppData };
    machineRoots.addArray (roots.machinePlugins);
    juce::StringArray failures;

    if (roots.sandbox != juce::File())
    {
        SafeFs::Node sandboxNode;
        auto sandboxFd = SafeFs::openRoot (roots.sandbox, sandboxNode);

        if (! sandboxFd.isValid() || ! sandboxNode.isDirectory)
            return juce::Result::fail ("Cannot open the sandbox: " + roots.sandbox.getFullPathName());

        for (auto& root : machineRoots)
        {
            // The walk starts at the sandbox's descriptor, so a root outside the sandbox can't be
            // reached by it and gets no descriptor.
            if (root == juce::File() || ! root.isAChildOf (roots.sandbox))
                continue;

            SafeFs::Location location;
            // The walk makes the missing folders above the root, and ensureFolder then makes the
            // root itself. No check is passed here; resolve tests the root's owner and mode on
            // each use.
            auto made = SafeFs::locateFrom (sandboxFd, roots.sandbox, root, nullptr, location, true, 0755, roots.serviceUid, -1);

            if (made.wasOk())
                made = SafeFs::ensureFolder (location, 0755, roots.serviceUid, -1);

            auto fd = made.wasOk() ? SafeFs::openFolder (location) : SafeFs::Fd();

            if (! fd.isValid())
            {
                failures.add (root.getFullPathName());
                continue;
            }

            openedRoots[root.getFullPathName().toStdString()] = std::move (fd);
        }

        // This must come before the next line, which moves sandboxFd away and leaves nothing to
        // walk from.
        openStaging (sandboxFd, roots.sandbox);
        // The sandbox is kept as a root too, because peerRoots names it as the caller's area and
        // resolve looks it up under this path.
        openedRoots[roots.sandbox.getFullPathName().toStdString()] = std::move (sandboxFd);
    }
    else
    {
        // On a real machine the folders above the roots are root's own.
        for (auto& root : { roots.programFiles, roots.commonAppData })
            if (root != juce::File() && ! root.isDirectory())
                root.createDirectory();

        for (auto& root : machineRoots)
        {
            SafeFs::Node node;
            auto fd = SafeFs::openRoot (root, node);

            if (fd.isValid() && node.isDirectory)
                openedRoots[root.getFullPathName().toStdString()] = std::move (fd);
        }

        // The service's own folder is root's, as is the way to it.
        if (const auto parent = roots.stagingFolder.getParentDirectory(); roots.stagingFolder != juce::File() && parent.createDirectory().wasOk())
        {
            SafeFs::Node node;
            openStaging (SafeFs::openRoot (parent, node), parent);
        }
    }

    // openStaging returns nothing, so its failure shows only as a descriptor that is still
    // invalid.
    if (roots.stagingFolder != juce::File() && ! stagingFolder.isValid())
        failures.add (roots.stagingFolder.getFullPathName());

    return failures.isEmpty() ? juce::Result::ok() : juce::Result::fail ("Cannot make these folders: " + failures.joinIntoString (", "));
}

void PathPolicy::openStaging (const SafeFs::Fd& fromFd, const juce::File& from)
{
    if (roots.stagingFolder == juce::File() || ! fromFd.isValid())
        return;

    SafeFs::Location location;
    auto made = SafeFs::locateFrom (fromFd, from, roots.stagingFolder, nullptr, location, true, 0755, roots.serviceUid, -1);

    if (made.wasOk())
        made = SafeFs::ensureFolder (location, 0700, roots.serviceUid, -1);

    auto fd = made.wasOk() ? SafeFs::openFolder (location) : SafeFs::Fd();
    // The mode is read from the open folder, so one that already existed with wider rights is
    // caught as well. 0700 & 077 is 0 and passes; 0750 & 077 leaves 050, and stagingFolder stays
    // invalid.
    const auto node = SafeFs::nodeOf (fd);

    // Only the service may see or change what it stages.
    if (fd.isValid() && node.uid == roots.serviceUid && (node.mode & 077) == 0)
        stagingFolder = std::move (fd);
}

// The pointer leads into openedRoots and holds as long as that entry is neither erased nor
// replaced. The lookup compares full path text, so the same folder under another name is not
// found.
const SafeFs::Fd* PathPolicy::openRootFor (const juce::File& root) const
{
    const auto found = openedRoots.find (root.getFullPathName().toStdString());
    return found != openedRoots.end() ? &found->second : nullptr;
}

juce::Array<juce::File> PathPolicy::peerRoots (const PeerContext& peer) const
{
    if (roots.sandbox != juce::File())
        return { roots.sandbox };

    juce::Array<juce::File> result;

    // A home of "/" would turn the whole file system into the caller's area.
    if (peer.home != juce::File() && peer.home != juce::File ("/"))
        result.add (peer.home);

    // Leaves out root and the unset uid of -1. Uid 1000 gives /run/user/1000.
    if (peer.uid > 0)
        result.add (juce::File ("/run/user/" + juce::String (peer.uid)));

    return result;
}

int PathPolicy::peerAreaOwner (const PeerContext& peer) const
{
    return roots.sandbox != juce::File() ? roots.sandboxOwner : peer.uid;
}

// The first match wins, so the order of the tests is part of the rule. areaRoot is written only on
// a match. isAChildOf is strict, so an area's root is not itself a target in that area.
int PathPolicy::areaOf (const PeerContext& peer, const juce::File& path, juce::File& areaRoot) const
{
    // The service's own folder and the sandbox's machine folders are checked first:
    // they lie inside wider areas.
    if (isInside (path, roots.serviceFolder) || isInside (path, roots.stagingFolder) || isInside (path, roots.serviceRegistry))
        return 0;

    if (roots.programFiles != juce::File() && path.isAChildOf (roots.programFiles))
    {
        areaRoot = roots.programFiles;
        return programFiles;
    }

    if (roots.commonAppData != juce::File() && path.isAChildOf (roots.commonAppData))
    {
        areaRoot = roots.commonAppData;
        return commonAppData;
    }

    for (auto& root : roots.machinePlugins)
    {
        if (path.isAChildOf (root))
        {
            areaRoot = root;
            return machinePlugins;
        }
    }

    // Paths under the maker's and plug-in folders have already returned. What remains in a machine
    // folder is refused here, before the sandbox root below would claim it for the caller.
    for (auto& machine : roots.sandboxMachineFolders)
        if (isInside (path, machine))
            return 0;

    for (auto& root : peerRoots (peer))
    {
        if (path.isAChildOf (root))
        {
            areaRoot = root;
            return peerArea;
        }
    }

    return 0;
}

juce::Result PathPolicy::resolve (const PeerContext& peer, const juce::File& path, int allowedAreas, Resolved& result, bool createFolders) const
{
    juce::File areaRoot;
    const int area = areaOf (peer, path, areaRoot);

    // Areas are single bits: peerArea (8) against programFiles | commonAppData (3) gives 0 and is
    // refused.
    if (area == 0 || (area & allowedAreas) == 0)
        return juce::Result::fail (refusalText (path.getFullPathName()));

    const int owner = area == peerArea ? peerAreaOwner (peer) : roots.serviceUid;
    // A folder with mode 0775 and the right owner passes in common app data or the caller's area,
    // but fails in program files and the plug-in folders.
    const bool groupMayWrite = area == commonAppData || area == peerArea;

    auto check = [owner, groupMayWrite] (const juce::File&, const SafeFs::Node& node)
    {
        return node.uid == owner && ! node.isWritableByOthers() && (groupMayWrite || ! node.isWritableByGroup());
    };

    // These fields are filled before the checks below, so result means something only when the
    // call succeeds.
    result.area = static_cast<Area> (area);
    result.areaRoot = areaRoot;
    result.areaOwner = owner;

    // A root opened before serving is used through its descriptor, wherever its name
    // points now. In a sandbox every root is such a one.
    SafeFs::Node rootNode;
    // Stays invalid when a sandbox root was not opened at start, since neither branch below fills
    // it. The validity test then refuses the path.
    SafeFs::Fd rootFd;

    if (const auto* opened = openRootFor (areaRoot))
    {
        // The walk works on a duplicate, so closing it at the end leaves the kept descriptor open
        // for later requests.
        rootFd = opened->duplicate();
        rootNode = SafeFs::nodeOf (rootFd);

        // Its name must still lead to it: a root moved away is refused, not followed.
        if (! SafeFs::nodeOf (areaRoot).isSameObject (rootNode))
            return juce::Result::fail (refusalText (path.getFullPathName()));
    }
    else if (roots.sandbox == juce::File())
    {
        // A machine plug-in folder made after start-up, on a real machine.
        if (createFolders && area != peerArea && ! areaRoot.isDirectory())
            areaRoot.createDirectory();

        // openRoots does not open callers' homes, so on a real machine they are opened here by
        // name for each request. A missing home is not created.
        rootFd = SafeFs::openRoot (areaRoot, rootNode);
    }

    // The root must pass the same checks as the folders below it; a machine root must
    // still be the folder first seen there.
    if (! rootFd.isValid() || ! rootNode.isDirectory || ! check (areaRoot, rootNode)
        || (area != peerArea && ! isKnownMachineRoot (areaRoot, rootNode)))
        return juce::Result::fail (refusalText (path.getFullPathName()));

    // New folders get the area's owner, so those made in a caller's home belong to the caller and
    // pass the same check next time. The failure branch below relies on the error text starting
    // with "mkdir".
    const auto walk = SafeFs::locateFrom (rootFd, areaRoot, path, check, result.location, createFolders, 0755, createFolders ? owner : -1, -1);

    // A folder that could not be made is a failure of its own; anything else is a refusal.
    if (walk.failed())
        return juce::Result::fail (walk.getErrorMessage().startsWith ("mkdir") ? cannotCreateText (path.getFullPathName())
                                                                               : refusalText (path.getFullPathName()));

    if (result.location.node.isLink)
        return juce::Result::fail (refusalText (path.getFullPathName()));

    return juce::Result::ok();
}

// resolve calls this last in its test, so a root made later is remembered only after passing the
// owner and mode check. Entries are never removed: another folder put under the same name is
// refused for as long as this policy lives.
bool PathPolicy::isKnownMachineRoot (const juce::File& root, const SafeFs::Node& node) const
{
    const std::lock_guard<std::mutex> guard (seenRootsLock);
    const auto key = root.getFullPathName().toStdString();
    const auto found = seenRoots.find (key);

    if (found == seenRoots.end())
    {
        seenRoots.emplace (key, node);
        return true;
    }

    return found->second.isSameObject (node);
}

bool PathPolicy::targetIsAcceptable (const Resolved& resolved)
{
    const auto& node = resolved.location.node;

    // A missing target is acceptable, as it may be about to be created.
    if (! node.exists)
        return true;

    if (node.isLink)
        return false;

    if (resolved.area != peerArea)
        return true;

    // A file with two links could also be known by a name outside the caller's area. Folders are
    // exempt because their link count normally exceeds one.
    return node.uid == resolved.areaOwner && (node.isDirectory || node.links == 1);
}

// Compares path text only. With common app data at /d, /d/A/Patches matches, while /d/Patches and
// /d/A/B/Patches do not.
bool PathPolicy::isPatchesFolder (const juce::File& path) const
{
    return roots.commonAppData != juce::File()
           && path.getFileName() == "Patches"
           && path.getParentDirectory().getParentDirectory() == roots.commonAppData;
}
} // namespace backend::installer
