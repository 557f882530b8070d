/*
 * Keeps one small JSON file per staged folder, named like the folder, and lets those files decide
 * what may be deleted from a preset folder. A request goes through stage, recordReplaced before
 * the exchange, discard and then finished; sweepAll clears leftovers with the same helpers. Both
 * sweeps work in two steps: names are claimed in inUse under the lock, then their folders are
 * removed without it. A claimed name is passed over by other sweeps until sweepClaimed gives it up
 * again. The record goes last, so an interrupted or failed removal can be tried again.
 */
#include "service/StagedCollections.h"

#include <cstdlib>

namespace backend::installer
{
namespace
{
    // Text that doesn't start with a number gives 0, and so does a missing property. readRecord
    // relies on this: an inode of 0 makes the record unusable, and a replaced inode of 0 means no
    // exchange was recorded.
    juce::uint64 numberFrom (const juce::var& value)
    {
        return std::strtoull (value.toString().toRawUTF8(), nullptr, 10);
    }
} // namespace

StagedCollections::StagedCollections (const PathPolicy& p)
    : policy (p)
{
}

juce::File StagedCollections::recordsPath() const
{
    return policy.getRoots().stagingFolder.getChildFile (recordsFolderName);
}

StagedCollections::SafeFs::Fd StagedCollections::openRecords (bool create) const
{
    const auto& staging = policy.getStagingFolder();

    if (! staging.isValid())
        return {};

    auto location = SafeFs::childOf (staging, policy.getRoots().stagingFolder, recordsFolderName);

    if (create && SafeFs::ensureFolder (location, 0700, -1, -1).failed())
        return {};

    auto fd = SafeFs::openFolder (location);
    // Asked of the open descriptor and not of the path, so the checks below hold for the very
    // folder that is returned. Any group or other permission bit refuses it: 0700 & 077 is 0 and
    // passes, 0750 & 077 is 050 and doesn't.
    const auto node = SafeFs::nodeOf (fd);

    // A record proves the service staged a folder only where nobody else can write one.
    if (! node.isDirectory || node.uid != policy.getRoots().serviceUid || (node.mode & 077) != 0)
        return {};

    return fd;
}

// False for a record that is not a regular file, can't be read within 64 KiB, or lacks an absolute
// path or an inode. Text that isn't JSON ends the same way, as its properties come back empty. On
// false, record may already be partly overwritten, so its fields must not be used.
bool StagedCollections::readRecord (const SafeFs::Fd& records, const juce::String& name, Record& record) const
{
    const auto location = SafeFs::childOf (records, recordsPath(), name);
    juce::MemoryBlock data;

    if (! location.node.isRegular || SafeFs::readFile (location, 64 * 1024, data).failed())
        return false;

    const auto json = juce::JSON::parse (data.toString());
    const auto patches = json["patches"].toString();
    record.patches = juce::File::isAbsolutePath (patches) ? juce::File (patches) : juce::File();
    record.device = numberFrom (json["device"]);
    record.inode = numberFrom (json["inode"]);
    record.replacedInode = numberFrom (json["replaced"]);
    return record.patches != juce::File() && record.inode != 0;
}

bool StagedCollections::writeRecord (const SafeFs::Fd& records, const juce::String& name, const Record& record) const
{
    // The var made from this pointer below takes shared ownership, so it is not deleted here.
    auto* json = new juce::DynamicObject();
    json->setProperty ("patches", record.patches.getFullPathName());
    // Written as decimal text: an unsigned 64-bit value can exceed what a JSON number keeps
    // exactly. numberFrom turns it back.
    json->setProperty ("device", juce::String (record.device));
    json->setProperty ("inode", juce::String (record.inode));

    if (record.replacedInode != 0)
        json->setProperty ("replaced", juce::String (record.replacedInode));

    const auto text = juce::JSON::toString (juce::var (json), true);
    return SafeFs::writeFileIn (records, name, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0600, -1, -1).wasOk();
}

void StagedCollections::keepOthersEntries (const SafeFs::Fd& folder, int caller, const SafeFs::Fd& keepIn) const
{
    const int serviceUid = policy.getRoots().serviceUid;

    for (const auto& name : SafeFs::namesIn (folder))
    {
        // Only the node is wanted here, so the folder's path is left empty.
        const auto uid = SafeFs::childOf (folder, {}, name).node.uid;

        if (uid == serviceUid || uid == caller)
            continue;

        // A dot in first place starts no extension: ".hidden" is all stem, while "Lead.old.xml"
        // splits into "Lead.old" and ".xml".
        const auto dot = name.lastIndexOfChar ('.');
        const auto stem = dot > 0 ? name.substring (0, dot) : name;
        const auto extension = dot > 0 ? name.substring (dot) : juce::String();

        // Tries "Lead.xml", then "Lead (2).xml" up to "Lead (100).xml". Any failed move leads to
        // the next name, and after the last one the entry stays where it is.
        for (int n = 1; n <= 100; ++n)
            if (SafeFs::moveEntry (folder, name, keepIn, n == 1 ? name : stem + " (" + juce::String (n) + ")" + extension).wasOk())
                break;
    }
}

// False only when the recorded folder is there but could not be removed; its record is then kept.
// With an unreadable record, or another folder now under the name, nothing but the record is
// removed and the result is true.
bool StagedCollections::removeRecorded (const SafeFs::Fd& records, const SafeFs::Fd& patches, const juce::String& name, int caller, const SafeFs::Fd& keepIn) const
{
    Record record;

    if (readRecord (records, name, record))
    {
        // The folder is emptied through the descriptor its checks were made on, so a name
        // swapped meanwhile can't turn the removal to another folder.
        const auto entry = SafeFs::childOf (patches, record.patches, name);
        const auto folder = SafeFs::openFolder (entry);
        const auto node = SafeFs::nodeOf (folder);
        // Inode numbers are unique only within one device, so both are compared. With inode 41
        // recorded and 57 as the replaced one, the name may lead to 41 (before the exchange) or 57
        // (after it); 63 is a stranger's and is left alone.
        const bool isRecordedOne = node.isDirectory && node.device == record.device
                                   && (node.inode == record.inode || (record.replacedInode != 0 && node.inode == record.replacedInode))
                                   && node.uid == policy.getRoots().serviceUid;

        // Has to come before the emptying, while the others' entries can still be moved out.
        if (isRecordedOne && keepIn.isValid())
            keepOthersEntries (folder, caller, keepIn);

        // The name is taken again only if it still leads to the folder just emptied.
        if (isRecordedOne
            && ! (SafeFs::emptyFolder (folder, policy.getRoots().serviceUid, caller) && SafeFs::childOf (patches, record.patches, name).node.isSameObject (node)
                  && SafeFs::removeOne (entry)))
            return false;
    }

    // Last on purpose: a kill before this line leaves the record, and the next sweep finishes the
    // work or finds the folder gone and drops the record.
    SafeFs::removeOne (SafeFs::childOf (records, recordsPath(), name));
    return true;
}

juce::StringArray StagedCollections::claimSweepable (const SafeFs::Fd& records, const juce::File& patchesPath)
{
    juce::StringArray claimed;

    for (const auto& name : SafeFs::namesIn (records))
    {
        Record record;

        // inUse holds the names of running requests and those claimed by another sweep, so two
        // sweeps never take the same folder.
        if (! SafeFs::isNameMadeBeside (name) || inUse.count (name) > 0 || ! readRecord (records, name, record) || record.patches != patchesPath)
            continue;

        inUse.insert (name);
        claimed.add (name);
    }

    return claimed;
}

juce::StringArray StagedCollections::sweepClaimed (const SafeFs::Fd& records, const SafeFs::Fd& patches, const juce::File& patchesPath, const juce::StringArray& claimed)
{
    juce::StringArray unswept;

    for (const auto& name : claimed)
        if (! removeRecorded (records, patches, name))
            unswept.add (patchesPath.getChildFile (name).getFullPathName());

    // The mutex is not recursive, so callers must have let go of it before calling this.
    std::lock_guard<std::mutex> guard (lock);

    // Names that could not be swept are given up too; their records remain, so a later sweep can
    // claim them.
    for (const auto& name : claimed)
        inUse.erase (name);

    return unswept;
}

juce::Result StagedCollections::stage (const SafeFs::Fd& patches, const juce::File& patchesPath, int owner, SafeFs::Location& staged, juce::StringArray& unswept)
{
    SafeFs::Fd records;
    juce::StringArray claimed;

    {
        std::lock_guard<std::mutex> guard (lock);
        records = openRecords (true);

        if (! records.isValid())
            return juce::Result::fail ("No private staging folder to record staged collections in: " + recordsPath().getFullPathName());

        claimed = claimSweepable (records, patchesPath);
    }

    unswept.addArray (sweepClaimed (records, patches, patchesPath, claimed));

    // A folder is made, recorded and counted as in use under one lock: a sweep never meets
    // one made but not yet in use.
    std::lock_guard<std::mutex> guard (lock);

    // Records are keyed by name alone, whichever preset folder they belong to, so a new name can
    // clash with a record for another one. The folder just made is then removed and another is
    // tried, eight times at most.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        if (const auto made = SafeFs::makeFolderBeside (patches, patchesPath, 0755, owner, -1, staged); made.failed())
            return made;

        // Recorded before anything goes in: whatever a killed request leaves holding presets
        // is on record. A name already recorded for another preset folder is not reused.
        if (! SafeFs::childOf (records, recordsPath(), staged.name).node.exists)
        {
            if (! writeRecord (records, staged.name, { patchesPath, staged.node.device, staged.node.inode }))
            {
                // No sweep would ever find a folder without a record, so it is removed at once.
                SafeFs::removeOne (staged);
                return juce::Result::fail ("Cannot record the staged folder " + staged.path.getFullPathName());
            }

            inUse.insert (staged.name);
            return juce::Result::ok();
        }

        SafeFs::removeOne (staged);
    }

    return juce::Result::fail ("No free name for a staged folder in " + patchesPath.getFullPathName());
}

// Must succeed before the exchange. Otherwise a kill afterwards leaves the old collection under a
// name whose record doesn't know its inode, and a sweep would forget it instead of removing it.
// The record has one device for both folders, so a replaced folder on another device is refused.
bool StagedCollections::recordReplaced (const juce::String& name, const SafeFs::Node& replaced)
{
    const auto records = openRecords (false);
    Record record;

    if (! records.isValid() || ! readRecord (records, name, record) || replaced.device != record.device)
        return false;

    record.replacedInode = replaced.inode;
    return writeRecord (records, name, record);
}

// True doesn't prove that a folder was removed: it also comes back when the name has no usable
// record or leads to another folder.
bool StagedCollections::discard (const SafeFs::Fd& patches, const juce::String& name, int caller, const SafeFs::Fd& keepIn)
{
    const auto records = openRecords (false);
    return records.isValid() && removeRecorded (records, patches, name, caller, keepIn);
}

void StagedCollections::finished (const juce::String& name)
{
    std::lock_guard<std::mutex> guard (lock);
    inUse.erase (name);
}

juce::StringArray StagedCollections::sweepAll()
{
    juce::StringArray unswept;
    SafeFs::Fd records;
    {
        std::lock_guard<std::mutex> guard (lock);
        records = openRecords (false);
    }

    // Each preset folder is reached as an install's destination is, from the root's
    // descriptor with every folder on the way checked.
    juce::Array<juce::File> done;

    for (const auto& name : SafeFs::namesIn (records))
    {
        Record record;

        if (! SafeFs::isNameMadeBeside (name) || ! readRecord (records, name, record))
            continue;

        // A preset folder that is gone took its staged folders with it.
        if (! SafeFs::nodeOf (record.patches).exists)
        {
            SafeFs::removeOne (SafeFs::childOf (records, recordsPath(), name));
            continue;
        }

        // One claim takes all the free records of a preset folder, so with two records in A and
        // one in B, A is swept once and its second record is skipped here.
        if (done.contains (record.patches))
            continue;

        done.add (record.patches);
        PathPolicy::Resolved patches;

        // The path comes out of a record file, so it must pass the policy again before anything in
        // it is touched. When it doesn't, its records stay and its folders are not reported as
        // unswept.
        if (policy.isPatchesFolder (record.patches) && policy.resolve ({}, record.patches, PathPolicy::commonAppData, patches).wasOk()
            && patches.location.node.isDirectory)
        {
            juce::StringArray claimed;
            {
                std::lock_guard<std::mutex> guard (lock);
                claimed = claimSweepable (records, record.patches);
            }

            unswept.addArray (sweepClaimed (records, SafeFs::openFolder (patches.location), record.patches, claimed));
        }
    }

    return unswept;
}
} // namespace backend::installer
