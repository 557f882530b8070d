#pragma once

#include "platform/SafeFs.h"
#include "service/PeerContext.h"

#include <map>
#include <mutex>
#include <string>

namespace backend::installer
{
/** Where the service may act for a caller. The machine areas are the maker's folder in
        program files, the maker's folder in common app data and the machine plug-in
        folders; the caller's own area is their home (and runtime folder). The service's
        own folder (its binary and staging) and the area roots themselves are never a
        target. Paths are reached by a no-follow walk whose folders must belong to the
        right owner and must not be writable by others.
    */
class PathPolicy
{
public:
    enum Area
    {
        programFiles = 1,
        commonAppData = 2,
        machinePlugins = 4,
        peerArea = 8
    };

    struct Roots
    {
        juce::File programFiles; // <program files>/Kestro
        juce::File commonAppData; // <common app data>/Kestro
        juce::Array<juce::File> machinePlugins;
        juce::File serviceFolder; // <program files>/Kestro/Kestro Installer
        juce::File stagingFolder;
        juce::File serviceRegistry; // the service manager's entries: root's alone
        juce::File sandbox; // set in sandbox mode: the caller's area is the sandbox
        juce::Array<juce::File> sandboxMachineFolders; // kinds inside the sandbox that are not the caller's
        int serviceUid = 0;
        int sandboxOwner = -1;
    };

    /** The roots of this machine (or of the sandbox). */
    static Roots rootsForThisMachine();

    explicit PathPolicy (Roots roots);

    /** Before serving: makes the machine roots and opens them, keeping the descriptors
            every later walk starts from. In a sandbox each is reached by a no-follow walk
            from the sandbox's own descriptor, so names its owner swaps for links later
            lead nowhere outside it. A root that can't be made is refused from then on.
        */
    juce::Result openRoots();

    /** The staging folder openRoots made (the service's own, 0700) and opened the same
            way; invalid when it could not be. Everything staged goes through it.
        */
    const kestro::platform::SafeFs::Fd& getStagingFolder() const noexcept { return stagingFolder; }

    struct Resolved
    {
        Area area = peerArea;
        juce::File areaRoot;
        int areaOwner = 0; // who must own the folders (and, in the caller's area, the target)
        kestro::platform::SafeFs::Location location;
    };

    /** Finds path in one of the allowed areas and walks to it. With createFolders the
            missing folders on the way are made (owned by the area's owner).
        */
    juce::Result resolve (const PeerContext& peer, const juce::File& path, int allowedAreas, Resolved& result, bool createFolders = false) const;

    /** The area a path falls in (0 when none), without touching the file system. */
    int areaOf (const PeerContext& peer, const juce::File& path, juce::File& areaRoot) const;

    /** True when the resolved target may be changed or read for this caller: in the
            caller's area it must be the caller's and (for files) have one link.
        */
    static bool targetIsAcceptable (const Resolved& resolved);

    /** "<common app data>/Kestro/<one name>/Patches", the only place packs go. */
    bool isPatchesFolder (const juce::File& path) const;

    const Roots& getRoots() const noexcept { return roots; }

    static juce::String refusalText (const juce::String& path) { return "Access denied: path not allowed: " + path; }
    static juce::String cannotCreateText (const juce::String& path) { return "Cannot create a folder on the way to: " + path; }

private:
    /** The descriptor openRoots kept for a root, or null. */
    const kestro::platform::SafeFs::Fd* openRootFor (const juce::File& root) const;

    juce::Array<juce::File> peerRoots (const PeerContext& peer) const;
    int peerAreaOwner (const PeerContext& peer) const;

    /** True when the machine root is the folder seen there at start (or, for one
            made later, the first time it was used).
        */
    bool isKnownMachineRoot (const juce::File& root, const kestro::platform::SafeFs::Node& node) const;

    Roots roots;
    /** Makes and opens the staging folder from an open folder above it. */
    void openStaging (const kestro::platform::SafeFs::Fd& fromFd, const juce::File& from);

    std::map<std::string, kestro::platform::SafeFs::Fd> openedRoots; // written by openRoots before serving only
    kestro::platform::SafeFs::Fd stagingFolder; // likewise
    mutable std::mutex seenRootsLock;
    mutable std::map<std::string, kestro::platform::SafeFs::Node> seenRoots;
};
} // namespace backend::installer
