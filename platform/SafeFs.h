#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <vector>

namespace kestro::platform
{
/** File work on paths that other users may name or control, done through
        descriptors: every component is opened without following links, every check
        is made on the descriptor that is then used, and new files appear whole
        (temporary file, sync, rename). For the privileged service.
    */
struct SafeFs
{
    /** What lstat-like calls tell about one entry. */
    struct Node
    {
        bool exists = false;
        bool isDirectory = false;
        bool isRegular = false;
        bool isLink = false;
        int uid = -1;
        int gid = -1;
        int mode = 0; // permission bits
        juce::int64 size = 0;
        juce::int64 links = 0;
        juce::uint64 device = 0;
        juce::uint64 inode = 0;

        /** The same file system object (device and inode). */
        bool isSameObject (const Node& other) const noexcept { return exists && other.exists && device == other.device && inode == other.inode; }

        bool isWritableByOthers() const noexcept { return (mode & 02) != 0; }
        bool isWritableByGroup() const noexcept { return (mode & 020) != 0; }
    };

    using Fd = FileDescriptor;

    /** One entry reached by a no-follow walk: its open parent folder and its name. */
    struct Location
    {
        Fd parent;
        juce::String name;
        juce::File path;
        Node node; // node.exists is false when nothing is there
    };

    /** Called for every folder passed on the way down (not the root, not the target);
            return false to refuse the path.
        */
    using FolderCheck = std::function<bool (const juce::File& folder, const Node& node)>;

    /** Walks from root to path, which must lie strictly below root. The root itself
            must be a real folder (a link there is refused like anywhere else); below it no
            component may be a link and every folder must pass check. With createFolders,
            missing folders on the way are made with folderMode and given uid:gid (-1 keeps).
        */
    static juce::Result locate (const juce::File& root,
                                const juce::File& path,
                                const FolderCheck& check,
                                Location& result,
                                bool createFolders = false,
                                int folderMode = 0755,
                                int uid = -1,
                                int gid = -1);

    /** The same walk from a folder already open (rootFd, known as root): whatever
            happens to the names above it, the walk stays below that very folder.
        */
    static juce::Result locateFrom (const Fd& rootFd,
                                    const juce::File& root,
                                    const juce::File& path,
                                    const FolderCheck& check,
                                    Location& result,
                                    bool createFolders = false,
                                    int folderMode = 0755,
                                    int uid = -1,
                                    int gid = -1);

    /** Opens a folder named by a trusted path without following its last component;
            node tells what was opened.
        */
    static Fd openRoot (const juce::File& root, Node& node);

    /** The entry name directly inside an open folder (a location of its own). */
    static Location childOf (const Fd& folder, const juce::File& folderPath, const juce::String& name);

    /** What an open descriptor is now. */
    static Node nodeOf (const Fd& fd);

    /** The node of a path without following its last component. */
    static Node nodeOf (const juce::File& path);

    /** Opens the located folder itself (no link). */
    static Fd openFolder (const Location& location);

    /** Opens the folder the location lies in, for reading and syncing. */
    static Fd openParent (const Location& location);

    /** Makes the located entry a folder when missing (mode, owner as given); it must
            then be a real folder.
        */
    static juce::Result ensureFolder (Location& location, int mode, int uid, int gid);

    /** Opens a located regular file for reading. The file opened must still be the one
            the location saw (same object, owner and link count), so checks made on
            location.node hold for what is read.
        */
    static juce::Result openCheckedFile (const Location& location, Fd& opened);

    /** Reads a located regular file of at most maxBytes, opened as openCheckedFile does. */
    static juce::Result readFile (const Location& location, size_t maxBytes, juce::MemoryBlock& data);

    /** Replaces (or creates) a file in a located folder: temporary file, sync, rename. */
    static juce::Result writeFileIn (const Fd& folder, const juce::String& name, const void* data, size_t size, int mode, int uid, int gid);

    /** The same into a folder the caller made for itself, which no other writer uses: no
            temporary file of a killed writer can be there, so the folder is not listed for
            one (which, file after file, would cost in the square of the files), and nothing is
            synced: the caller calls syncFileSystem once all are written, before it uses them.
        */
    static juce::Result writeNewFileIn (const Fd& folder, const juce::String& name, const void* data, size_t size, int mode, int uid, int gid);

    /** Writes out what was written to the file system that holds the folder. */
    static juce::Result syncFileSystem (const Fd& folder);

    /** Sees each block of a copy once it is written, in order. */
    using BlockObserver = std::function<void (const void* data, size_t size)>;

    /** Copies a located regular file into a folder under name, replacing what is
            there: the copy is made beside it and renamed over. A folder in the way fails.
            The source is opened as openCheckedFile does.
            shouldStop is asked between blocks; a stop abandons the copy. onCopied sees
            every byte of the copy as it is written, so what it learns needs no second read.
            With maxBytes >= 0 a source that turns out longer fails once the copy passes it,
            so a size checked beforehand bounds what is written.
        */
    static juce::Result copyFileInto (const Location& source,
                                      const Fd& folder,
                                      const juce::String& name,
                                      int mode,
                                      int uid,
                                      int gid,
                                      const std::function<bool()>& shouldStop = nullptr,
                                      const BlockObserver& onCopied = nullptr,
                                      juce::int64 maxBytes = -1);

    /** Decides whether one entry of a folder is taken (name and what lstat saw). */
    using EntryFilter = std::function<bool (const juce::String& name, const Node& node)>;

    /** One entry of a folder as a listing saw it. */
    struct Entry
    {
        juce::String name;
        Node node;
    };

    /** The regular files directly inside an open folder (no links, no subfolders) that
            accept takes.
        */
    static std::vector<Entry> filesOfFolder (const Fd& from, const EntryFilter& accept);

    /** The bytes an ordinary user may still write to the file system an open folder is on
            (what is kept for root is left out); -1 when it can't be told.
        */
    static juce::int64 freeBytesIn (const Fd& folder);

    /** Deletes the located entry; a folder with everything below it, however deep (one
            file system, links removed as links, every child tried). With onlyOwner >= 0
            entries of other owners than onlyOwner (and orOwner, when >= 0) are kept, which
            makes the removal fail.
        */
    static bool removeRecursively (const Location& location, int onlyOwner = -1, int orOwner = -1);

    /** Makes a new hidden folder of a unique name inside an open folder (mode, owner as
            given) and locates it.
        */
    static juce::Result makeFolderBeside (const Fd& folder, const juce::File& folderPath, int mode, int uid, int gid, Location& made);

    /** True for a name of exactly the form makeFolderBeside gives its folders. */
    static bool isNameMadeBeside (const juce::String& name);

    /** The names of the entries directly inside an open folder, sorted. */
    static juce::StringArray namesIn (const Fd& folder);

    /** Puts the entry from under the name to in the same folder in one step: when
            something is there already the two are exchanged, so from then names what was
            replaced. Fails, changing nothing, when the entry can't be put there.
        */
    static juce::Result replaceEntry (const Fd& folder, const juce::String& from, const juce::String& to);

    /** Deletes everything inside an open folder, as removeRecursively does below it (with
            the same rule for owners). */
    static bool emptyFolder (const Fd& folder, int onlyOwner = -1, int orOwner = -1);

    /** Moves an entry from one open folder into another (same file system) under a name
            nothing has there yet; fails, changing nothing, when the name is taken. */
    static juce::Result moveEntry (const Fd& from, const juce::String& name, const Fd& to, const juce::String& newName);

    /** A path naming the entry inside an open folder through that descriptor (the
            folder itself when name is empty), for what only takes a path, such as the
            program and working folder of a process this one starts: it leads into that
            very folder, whatever the folder's own path leads to by then. Valid while the
            descriptor stays open.
        */
    static juce::File pathThrough (const Fd& folder, const juce::String& name = {});

    /** Deletes a located file (or empty folder), nothing more. */
    static bool removeOne (const Location& location);

    /** Creates an empty file in the folder unless it exists; an existing entry must be
            a regular file. Returns the failure text.
        */
    static juce::Result createEmptyFile (const Fd& folder, const juce::String& name, int mode, int uid, int gid);

    /** How much a walk may look at, and how much it did. */
    struct WalkCount
    {
        int maxEntries = std::numeric_limits<int>::max(); // names listed, of any kind
        int entries = 0; // names listed
        int folders = 0; // folders opened and listed
        bool cutShort = false; // stopped at maxEntries: what was found is not all
    };

    /** Regular files below the located folder whose name matches the wildcard list
            ("*.xml;*.kestro"), without following links, at most maxDepth deep, sorted by
            path. Returned as full paths. With count, the walk stops once it has listed
            count->maxEntries names.
        */
    static juce::Array<juce::File> findFiles (const Location& folder, const juce::String& wildcards, int maxDepth = 32, WalkCount* count = nullptr);

    /** Sets the permission bits of a located folder (never a link). */
    static bool changeFolderMode (const Location& location, int mode);

    /** Changes the owner of a located entry without following it (-1 keeps). */
    static bool changeOwner (const Location& location, int uid, int gid);
};
} // namespace kestro::platform
