#pragma once

#include "service/PathPolicy.h"

#include <mutex>
#include <set>

namespace backend::installer
{
/** The hidden folders ("<Patches>/.kestro-<16 hex digits>.new") new preset collections are
        built in before they are swapped in, and which the replaced collection leaves by
        afterwards. One that outlives its request (the service was killed, or its removal
        failed) would show its presets twice to anything walking the folder, so such leftovers
        are swept before staging and at start.

        Patches is open to the users' group, so a name there proves nothing: each folder is
        recorded in the service's own staging folder (where it lies and which folder it is),
        and only a recorded folder that is still that very folder and still the service's own
        is ever swept. Folders of running requests are never swept.
    */
class StagedCollections
{
public:
    using SafeFs = kestro::platform::SafeFs;

    explicit StagedCollections (const PathPolicy& policy);

    /** Sweeps the open Patches folder, then makes and records a new staged folder in it
            (mode 0755, owned by owner) that counts as in use until finished() is called for
            it. Names that could not be swept are added to unswept. The lock is held only to
            choose and record names: what is swept is removed after it is let go, so a
            request that meets a huge leftover never holds up another's.
        */
    juce::Result stage (const SafeFs::Fd& patches, const juce::File& patchesPath, int owner, SafeFs::Location& staged, juce::StringArray& unswept);

    /** The staged folder is about to be exchanged with replaced, the service's own
            collection folder: records that one as well, so that whichever of the two lies
            under the name after a kill is swept. False when it could not be recorded.
        */
    bool recordReplaced (const juce::String& name, const SafeFs::Node& replaced);

    /** Removes the recorded folder under name (the staged one, or after an exchange the
            collection it replaced) and forgets it. Only the request that staged name calls
            this, before finished(), so no sweep can take the folder meanwhile and no lock is
            held while it is emptied. False when it could not be removed wholly (a later sweep
            tries again).

            A collection is open to every member, so it may hold entries of others than the
            service and the caller (caller, when >= 0): those are never removed for this
            request. They move into keepIn (the collection that replaced this one, when given)
            under their own name, or beside it as "name (2)" when the new collection took that
            name; what can't move stays, and so does the folder.
        */
    bool discard (const SafeFs::Fd& patches, const juce::String& name, int caller = -1, const SafeFs::Fd& keepIn = {});

    /** The request that staged name is done with it: from now on it may be swept. */
    void finished (const juce::String& name);

    /** At start: sweeps every recorded folder, in whichever preset folder it lies. Returns
            the paths that could not be removed.
        */
    juce::StringArray sweepAll();

    /** The folder inside staging that holds the records, which emptying staging keeps. */
    static constexpr const char* recordsFolderName = "collections";

private:
    struct Record
    {
        juce::File patches;
        juce::uint64 device = 0;
        juce::uint64 inode = 0;
        juce::uint64 replacedInode = 0; // the collection it was exchanged with, on the same device
    };

    /** The records' folder (made when missing, with create); invalid unless it is the
            service's own alone.
        */
    SafeFs::Fd openRecords (bool create) const;
    juce::File recordsPath() const;
    bool readRecord (const SafeFs::Fd& records, const juce::String& name, Record& record) const;
    bool writeRecord (const SafeFs::Fd& records, const juce::String& name, const Record& record) const;

    /** Removes the folder named in patches when it is a recorded one of the service's own,
            then the record; true when both are gone (also when the folder is, or is no longer,
            one recorded).
        */
    bool removeRecorded (const SafeFs::Fd& records, const SafeFs::Fd& patches, const juce::String& name, int caller = -1, const SafeFs::Fd& keepIn = {}) const;

    /** Moves the entries of others than the service and caller from one folder into keepIn. */
    void keepOthersEntries (const SafeFs::Fd& folder, int caller, const SafeFs::Fd& keepIn) const;

    /** The recorded names in one Patches folder that no request uses, now counted as in use
            so that nobody else takes them. Called with the lock held.
        */
    juce::StringArray claimSweepable (const SafeFs::Fd& records, const juce::File& patchesPath);

    /** Removes claimed names' folders, then gives the names up; the unswept paths. */
    juce::StringArray sweepClaimed (const SafeFs::Fd& records, const SafeFs::Fd& patches, const juce::File& patchesPath, const juce::StringArray& claimed);

    const PathPolicy& policy;
    mutable std::mutex lock;
    std::set<juce::String> inUse;
};
} // namespace backend::installer
