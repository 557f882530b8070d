/*
 * Turns patch files on disk into a tree of library entries, and patches into files again. A
 * rebuild lists the folders, loads the files as XML, tests them and copies their metadata into
 * entries, while a reload takes the entries from the library file and drops those without a patch
 * file. Entries are looked up by path for selecting and removing, and by name plus collection for
 * spotting duplicates. The constructor leaves the library empty until reloadLibrary or
 * rebuildLibrary fills it. Adding and removing entries does not write the library file, so a
 * caller that wants to keep the change calls saveLibrary. Importing writes patch files but adds no
 * entries; a rebuild picks them up.
 */
#include "MDL_Manager.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "service/PresetFiles.h"
#include "shared/BoundedXml.h"
#include "shared/PresetLibraryIds.h"
#include "shared/ProductFolders.h"

namespace kestro::zintra
{

namespace ids = PresetLibraryIds;

namespace
{
    // Written by exportCollection and demanded by importCollection, so a changed name would make
    // collection files already exported fail to import.
    const juce::Identifier collectionType { "KESTRO_COLLECTION" };
    const juce::Identifier patchTag { "patch" };
    const juce::String directoryPropertyPrefix { "Dir" };
    const juce::String scanMarkerPattern { "*.scan" };
    constexpr int libraryFileMode = 0644;

    /** Paths are plain texts here; a relative or empty one names no file at all, rather
        than something below the working folder. */
    juce::File fileFor (const juce::String& path)
    {
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return {};

        return juce::File (path);
    }

    // "/a/b.xml" gives "b.xml" and "/a/" gives an empty text; without a separator the whole text
    // comes back.
    juce::String fileNamePart (const juce::String& path)
    {
        return path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    }

    /** Where "first found" matters, directory order must not depend on the file system. */
    void sortByPath (juce::Array<juce::File>& files)
    {
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                   {
                       // Case is ignored first, then used to break ties: "B.xml" and "b.xml" would
                       // otherwise compare equal, and std::sort keeps no fixed order between equal
                       // items.
                       const auto order = a.getFullPathName().compareIgnoreCase (b.getFullPathName());
                       return order != 0 ? order < 0 : a.getFullPathName().compare (b.getFullPathName()) < 0; });
    }
} // namespace

MDL_Manager::MDL_Manager (const Options& options)
    : patchFileFormat (options.patchFileFormat),
      instrument (options.instrument),
      undoManager (options.undoManager),
      patchWildcard (options.patchWildcard),
      library (ids::mdLib),
      libraryFile (options.libraryFile)
{
    // The second folder is the one importCollection writes to, so this order matters.
    folders = { factoryPatchesFolder(), userPatchesFolder() };
    library.addListener (this);
}

MDL_Manager::~MDL_Manager()
{
    library.removeListener (this);
}

void MDL_Manager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // JUCE also makes this call when a property is removed; hasProperty is false then, and
    // listeners are not told.
    if (! tree.hasProperty (property) || property == ids::favourite)
        return;

    // Both halves of a selection change arrive here, so patchSelected is called for the entry that
    // loses the flag as well as for the one that gains it. Listeners have to read the flag to tell
    // them apart.
    if (property == ids::selected)
        listeners.call ([&tree] (Listener& l)
                        { l.patchSelected (tree); });
    else
        listeners.call ([&tree, &property] (Listener& l)
                        { l.patchPropertyChanged (tree, property); });
}

//==============================================================================
juce::ValueTree MDL_Manager::entryWithPath (const juce::String& path) const
{
    // The path must match exactly, case included, and the first match wins. The returned tree
    // shares its node with the library, so setting a property on it changes the library.
    for (const auto& entry : library)
        if (entry[ids::path].toString() == path)
            return entry;

    return {};
}

juce::ValueTree MDL_Manager::copyWithoutSelection() const
{
    auto copy = library.createCopy();

    // A ValueTree is a handle, so changing the loop's own variable changes the copy's child. The
    // copy is deep, which leaves the flags in the live library alone.
    for (auto entry : copy)
        entry.removeProperty (ids::selected, nullptr);

    return copy;
}

void MDL_Manager::saveLibrary()
{
    const auto file = fileFor (libraryFile);

    if (file == juce::File())
        return;

    // Failures are not reported to the caller; the old file stays intact.
    PresetFiles::writeValueTreeFile (copyWithoutSelection(), file);
}

void MDL_Manager::reloadLibrary()
{
    // Clearing comes before reading, so a missing or unreadable library file leaves an empty
    // library. The return below then skips saving, and the file is not overwritten with nothing.
    library.removeAllChildren (nullptr);

    const auto fromFile = PresetFiles::readValueTreeFile (fileFor (libraryFile));

    if (! fromFile.isValid())
        return;

    library.copyPropertiesAndChildrenFrom (fromFile, nullptr);

    // Walks the tree read from the file rather than the library, because children are removed from
    // the library on the way.
    for (const auto& stored : fromFile)
    {
        const auto path = stored[ids::path].toString();

        if (path.isEmpty() || ! fileFor (path).existsAsFile())
        {
            if (auto entry = entryWithPath (path); entry.isValid())
                library.removeChild (entry, nullptr);

            ++removedCount;
        }
    }

    // The file is rewritten only when an entry was dropped. The count is a member, so it goes back
    // to 0 for the next reload.
    if (removedCount > 0)
    {
        saveLibrary();
        removedCount = 0;
    }
}

juce::Array<juce::File> MDL_Manager::findPatchFiles (const juce::File& folder) const
{
    // Searches subfolders too and follows links, except where they would lead round in a circle.
    auto files = folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                        true,
                                        patchWildcard,
                                        juce::File::FollowSymlinks::noCycles);
    sortByPath (files);
    return files;
}

void MDL_Manager::rebuildLibrary (ProgressTask* progress, std::function<bool (const juce::String&)> filter)
{
    // Entries are made anew rather than updated, so whatever was stored only on an entry, such as
    // its selected flag, is lost.
    library.removeAllChildren (nullptr);
    invalidFiles.clear();
    filteredFiles.clear();
    duplicateFiles.clear();

    juce::Array<juce::File> scanFolders;

    for (const auto& path : folders)
        if (const auto folder = fileFor (path); folder != juce::File() && folder.exists())
            scanFolders.add (folder);

    int total = 0;

    // A first listing only counts the files, to give the progress fraction its denominator.
    for (const auto& folder : scanFolders)
        total += findPatchFiles (folder).size();

    int processed = 0;

    for (const auto& folder : scanFolders)
    {
        for (const auto& file : findPatchFiles (folder))
        {
            if (progress != nullptr)
            {
                if (progress->shouldExit())
                    break;

                // The folders are listed a second time below, and files may have appeared since
                // the count; the limit keeps the fraction from passing 1.
                if (processed < total)
                    ++processed;

                progress->setProgress ((double) processed / (double) total);
            }

            const auto path = file.getFullPathName();

            // The filter sees the path before the file is opened, so a file left out costs no
            // parsing.
            if (filter && filter (path))
            {
                filteredFiles.push_back (path);
                continue;
            }

            const auto xml = loadPatchXml (path);

            // Files that can't be read, have another root tag or lack metadata are passed over
            // without being noted in any of the three lists.
            if (xml == nullptr || ! xml->hasTagName (patchTag.toString()))
                continue;

            const auto patch = juce::ValueTree::fromXml (*xml);
            const auto metadata = patch.getChildWithName (ids::metadata);

            if (! metadata.isValid())
                continue;

            // The order decides which list a file lands in. With two valid patches "Pad" of
            // collection "A" for this instrument, a.xml and b.xml in one folder, a.xml becomes the
            // entry and b.xml goes to duplicateFiles. A patch for another instrument that matches
            // no entry is left out without being listed.
            if (isInvalidPatch (patch, path))
                invalidFiles.push_back (path);
            else if (findEntry (metadata).isValid())
                duplicateFiles.push_back (path);
            else if (instrumentMatches (metadata))
                library.appendChild (makePatchEntry (patch, path), nullptr);
        }
    }

    // The pack operations leave these markers to ask for a rebuild; this is it.
    // Links are not followed, so only markers inside the folders go.
    for (const auto& folder : scanFolders)
        for (const auto& marker : folder.findChildFiles (juce::File::findFiles, true, scanMarkerPattern, juce::File::FollowSymlinks::no))
            marker.deleteFile();

    saveLibrary();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> MDL_Manager::loadPatchXml (const juce::String& path) const
{
    const auto file = fileFor (path);

    // The value tree is turned into XML so that callers handle both formats the same way.
    if (patchFileFormat == 1)
    {
        const auto tree = PresetFiles::readValueTreeFile (file);
        return tree.isValid() ? tree.createXml() : nullptr;
    }

    return BoundedXml::parseFile (file);
}

bool MDL_Manager::isInvalidPatch (const juce::ValueTree& patch, const juce::String& path) const
{
    if (! PresetFiles::isValidPreset (patch))
        return true;

    // An empty path skips the file test; importCollection relies on this, as its patches have no
    // file of their own yet.
    return fileNamePart (path).isNotEmpty() && ! fileFor (path).existsAsFile();
}

void MDL_Manager::splitListProperty (juce::ValueTree& entry, const juce::String& text, const juce::Identifier& propertyName)
{
    // Empty pieces go before numbering, so the numbers have no gaps: "Warm, ,Bright" for "timbres"
    // gives timbres0 = "Warm" and timbres1 = "Bright". Quotes do not protect a comma.
    juce::StringArray pieces;
    pieces.addTokens (text.trim(), ",", "");
    pieces.trim();
    pieces.removeEmptyStrings();

    for (int i = 0; i < pieces.size(); ++i)
        entry.setProperty (propertyName.toString() + juce::String (i), pieces[i], nullptr);

    entry.removeProperty (propertyName, nullptr);
}

juce::ValueTree MDL_Manager::makePatchEntry (const juce::ValueTree& patch, const juce::String& path) const
{
    const auto metadata = patch.getChildWithName (ids::metadata);

    juce::ValueTree entry (ids::patch);
    // The path must be set after this copy, which replaces all properties of the entry and would
    // wipe it out. A "path" in the metadata is overwritten for the same reason.
    entry.copyPropertiesAndChildrenFrom (metadata, nullptr);
    entry.setProperty (ids::path, path, nullptr);

    splitListProperty (entry, metadata[ids::timbres].toString(), ids::timbres);
    splitListProperty (entry, metadata[ids::types].toString(), ids::types);
    return entry;
}

juce::ValueTree MDL_Manager::findEntry (const juce::ValueTree& metadata) const
{
    // A property missing on both sides counts as equal, so patches without a collection are told
    // apart by name alone. "Pad" in "A" and "Pad" in "B" are different patches.
    const auto& name = metadata[ids::name];
    const auto& collection = metadata[ids::collection];

    for (const auto& entry : library)
        if (entry[ids::name] == name && entry[ids::collection] == collection)
            return entry;

    return {};
}

bool MDL_Manager::instrumentMatches (const juce::ValueTree& metadata) const
{
    return metadata[ids::instrument].toString() == instrument;
}

//==============================================================================
void MDL_Manager::addEntry (const juce::ValueTree& entry)
{
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    // A second handle to the same node, not a copy of the data: listeners receive the entry that
    // now sits in the library. The entry passed in should not already have a parent.
    auto added = entry;
    library.appendChild (added, undoManager);
    listeners.call ([&added] (Listener& l)
                    { l.patchAdded (added); });
}

void MDL_Manager::addPatch (const juce::String& path)
{
    const auto xml = loadPatchXml (path);

    if (xml == nullptr || ! xml->hasTagName (patchTag.toString()))
        return;

    const auto patch = juce::ValueTree::fromXml (*xml);

    if (! patch.getChildWithName (ids::metadata).isValid())
        return;

    // Only the file's form is tested before this; the preset rule, duplicates and the instrument
    // are checked in rebuildLibrary, not here.
    const auto entry = makePatchEntry (patch, path);
    addEntry (entry);
    // Adding and selecting each begin their own undo transaction, so the first undo takes back the
    // selection and the second the entry.
    selectPatch (entry[ids::path].toString(), true);
}

void MDL_Manager::selectPatch (const juce::String& path, bool notify)
{
    // Looked up before anything changes, so an unknown path leaves the old selection in place.
    auto target = entryWithPath (path);

    if (! target.isValid())
        return;

    juce::ValueTree current;

    for (const auto& entry : library)
    {
        if ((bool) entry[ids::selected])
        {
            current = entry;
            break;
        }
    }

    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    // Without notify the manager's listeners hear nothing, of the old selection either.
    auto* excluded = notify ? nullptr : static_cast<juce::ValueTree::Listener*> (this);

    // The old flag is cleared before the new one is set. If both are the same entry, the reverse
    // order would leave nothing selected.
    if (current.isValid())
        current.setPropertyExcludingListener (excluded, ids::selected, false, undoManager);

    target.setPropertyExcludingListener (excluded, ids::selected, true, undoManager);
}

void MDL_Manager::removePatches (juce::StringArray paths, bool notify, bool moveToBin)
{
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    for (const auto& path : paths)
    {
        auto entry = entryWithPath (path);
        const auto file = fileFor (path);

        // An entry whose file is already gone stays in the library here; reloadLibrary is what
        // drops it.
        if (! entry.isValid() || ! file.existsAsFile())
            continue;

        if (moveToBin)
            file.moveToTrash();

        library.removeChild (entry, nullptr);
    }

    if (notify)
    {
        // Looked up after the removals, so the entry is normally invalid. It is valid when the
        // last path was skipped above, or when another entry has the same path.
        auto last = paths.isEmpty() ? juce::ValueTree() : entryWithPath (paths[paths.size() - 1]);
        listeners.call ([&last] (Listener& l)
                        { l.patchesRemoved (last); });
    }
}

bool MDL_Manager::deletePatchFile (const juce::String& path)
{
    // Deletes for good rather than to the trash, and leaves the library entry alone. JUCE also
    // returns true when there was no file to delete.
    return fileFor (path).deleteFile();
}

//==============================================================================
bool MDL_Manager::writePatchFile (const juce::ValueTree& patch, const juce::File& file) const
{
    if (patchFileFormat == 1)
        return PresetFiles::writeValueTreeFile (patch, file).wasOk();

    const auto xml = patch.createXml();

    if (xml == nullptr)
        return false;

    // The text needs a name of its own, because toRawUTF8 points into it while the file is
    // written. The byte count leaves out the closing null.
    const auto text = xml->toString();
    return platform::replaceFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), libraryFileMode).wasOk();
}

int MDL_Manager::importCollection (ProgressTask* progress, const juce::String& path, int& imported, int& invalid, int& existing)
{
    // Refusals also ask the progress thread to exit; the reason is in the returned code.
    const auto fail = [progress] (ImportResult code)
    {
        if (progress != nullptr)
            progress->requestExit();

        return (int) code;
    };

    const auto collection = PresetFiles::readValueTreeFile (fileFor (path));

    if (! collection.hasType (collectionType))
        return fail (importNotACollection);

    if (collection[ids::instrument].toString() != instrument)
        return fail (importOtherInstrument);

    // One entry of the same collection name is enough to refuse the whole file, before any patch
    // is written.
    for (const auto& entry : library)
        if (entry[ids::collection] == collection[ids::name])
            return fail (importCollectionPresent);

    // With fewer than two folders set, folders[1] is an empty text, which ends in
    // importNoTargetFolder.
    const auto target = fileFor (folders[1]);

    if (target == juce::File() || ! target.isDirectory())
        return fail (importNoTargetFolder);

    const auto numPatches = collection.getNumChildren();

    for (int i = 0; i < numPatches; ++i)
    {
        if (progress != nullptr)
        {
            // Stopping early still returns importDone; the counters cover the patches handled so
            // far.
            if (progress->shouldExit())
                break;

            progress->setProgress ((double) (i + 1) / (double) numPatches);
        }

        const auto patch = collection.getChild (i);
        const auto metadata = patch.getChildWithName (ids::metadata);

        if (isInvalidPatch (patch, {}))
        {
            ++invalid;
            continue;
        }

        if (findEntry (metadata).isValid())
        {
            ++existing;
            continue;
        }

        // The patch name comes from the file: it must stay one name inside the target folder.
        const auto named = platform::childNamed (target, metadata[ids::name].toString());

        if (named == juce::File())
        {
            ++invalid;
            continue;
        }

        // A failed write raises none of the counters, so their sum can be below the number of
        // patches.
        if (writePatchFile (patch, named.withFileExtension (patchFileFormat == 1 ? "kestro" : "xml")))
            ++imported;
    }

    return importDone;
}

juce::String MDL_Manager::collectionNameForExportPath (const juce::String& path)
{
    // "/x/My.Set.kestro" gives "My.Set". In "/x.y/Set" the last dot belongs to the folder, so the
    // result is "Set". A text without a separator is returned whole, extension included.
    const auto separator = juce::File::getSeparatorChar();
    const auto lastSeparator = path.lastIndexOfChar (separator);
    const auto lastDot = path.lastIndexOfChar ('.');

    if (lastSeparator < 0)
        return path;

    if (lastDot > lastSeparator)
        return path.substring (lastSeparator + 1, lastDot);

    return path.substring (lastSeparator + 1);
}

void MDL_Manager::exportCollection (const juce::String& path)
{
    juce::ValueTree collection (collectionType);
    collection.setProperty (ids::name, collectionNameForExportPath (path), nullptr);
    collection.setProperty (ids::instrument, instrument, nullptr);

    // Patches that can't be loaded are left out and the export goes on.
    for (const auto& patchPath : exportSelection)
        if (const auto xml = loadPatchXml (patchPath))
            collection.appendChild (juce::ValueTree::fromXml (*xml), nullptr);

    // Written as a value-tree file whatever the patch format is, because importCollection reads it
    // that way.
    if (const auto file = fileFor (path); file != juce::File())
        PresetFiles::writeValueTreeFile (collection, file);
}

//==============================================================================
void MDL_Manager::loadFolderList (const juce::String& propertiesFile)
{
    const auto properties = PresetFiles::readValueTreeFile (fileFor (propertiesFile));
    // Asking an invalid tree for a child gives another invalid tree, so the one check below covers
    // an unreadable file and either missing level.
    const auto list = properties.getChildWithName (ids::zintraProps).getChildWithName (ids::globalDirectoryList);

    if (! list.isValid())
    {
        folders = getDefaultFolders();
        return;
    }

    juce::StringArray found;

    // Reads Dir0, Dir1 and so on, up to the number of properties. Repeats are dropped and later
    // folders move up: with Dir0 = A, Dir1 = A and Dir2 = B the list is A, B, and B becomes the
    // import target.
    for (int i = 0; i < list.getNumProperties(); ++i)
        found.addIfNotAlreadyThere (list[juce::Identifier (directoryPropertyPrefix + juce::String (i))].toString());

    folders = found;
}

juce::StringArray MDL_Manager::getDefaultFolders()
{
    return { factoryPatchesFolder(), userPatchesFolder() };
}

juce::String MDL_Manager::factoryPatchesFolder() const
{
    return install::patchesFolderFor (instrument).getFullPathName();
}

juce::String MDL_Manager::userPatchesFolder() const
{
    return install::userPatchesFolderFor (instrument).getFullPathName();
}

} // namespace kestro::zintra
