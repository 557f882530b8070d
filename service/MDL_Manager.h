#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestro::zintra
{

/**
    Manages one instrument's preset-browser metadata library: the "MD_LIB" tree of
    "Patch" entries kept in the library file.

    It builds the library by scanning the patch folders, keeps it in step with the patch
    files on disk, adds, selects and removes entries, saves it, and imports and exports
    collections of patches as single collection files ("KESTRO_COLLECTION").

    Takes no locks: rebuildLibrary and importCollection are meant to run on the thread of
    their progress task; listeners are called on the thread that makes the change.
*/
class MDL_Manager : public juce::ValueTree::Listener
{
public:
    /** Told about changes of the library. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void patchSelected (juce::ValueTree& entry) = 0;
        virtual void patchAdded (juce::ValueTree& entry) = 0;

        /** The entry of the last path of a removal; invalid when it is no longer in the library. */
        virtual void patchesRemoved (juce::ValueTree& entry) = 0;

        virtual void patchPropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) = 0;
    };

    /** Long operations poll the exit request of the thread they run on and report progress. */
    class ProgressTask
    {
    public:
        explicit ProgressTask (juce::Thread& threadToPoll) : thread (threadToPoll) {}

        bool shouldExit() const { return thread.threadShouldExit(); }
        void requestExit() { thread.signalThreadShouldExit(); }

        void setProgress (double newProgress) { progress = newProgress; }
        double getProgress() const { return progress; }

    private:
        juce::Thread& thread;
        std::atomic<double> progress { 0.0 };
    };

    /** How the owner sets the manager up. */
    struct Options
    {
        /** 1: patch files are compressed value-tree files (".kestro"); otherwise XML (".xml"). */
        int patchFileFormat = 1;

        /** Compared as exact text with the "instrument" of patches and collections. */
        juce::String instrument;

        /** Not owned; may be null. */
        juce::UndoManager* undoManager = nullptr;

        /** The patch files rebuildLibrary looks for. */
        juce::String patchWildcard { "*.xml;*.kestro" };

        /** Full path of the library file. */
        juce::String libraryFile;
    };

    /** Result codes of importCollection. */
    enum ImportResult
    {
        importDone = 0,
        importOtherInstrument = 1,
        importNotACollection = 2,
        importNoTargetFolder = 3,
        importCollectionPresent = 4
    };

    explicit MDL_Manager (const Options& options);
    ~MDL_Manager() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** Writes the library, without the run-time "selected" flags, to the library file. */
    virtual void saveLibrary();

    /** Replaces the library with the library file's content and drops (and saves away)
        entries whose patch file is gone. */
    virtual void reloadLibrary();

    /** Builds the library anew from the patch files of every folder, then saves it.
        A filter that returns true for a path leaves that file out. */
    virtual void rebuildLibrary (ProgressTask* progress, std::function<bool (const juce::String&)> filter);

    /** Adds the patch file as a new entry and selects it. */
    virtual void addPatch (const juce::String& path);

    /** Marks the entry of the path as the selected one. With notify false the manager's
        listeners hear nothing of it. */
    virtual void selectPatch (const juce::String& path, bool notify);

    /** Removes the entries of the paths whose files exist, moving the files to the trash
        when asked. */
    virtual void removePatches (juce::StringArray paths, bool notify, bool moveToBin);

    /** Writes the valid patches of a collection file that the library lacks into the user
        folder (folders[1]). The counters are only incremented. */
    virtual int importCollection (ProgressTask* progress, const juce::String& path, int& imported, int& invalid, int& existing);

    /** Writes the patches of exportSelection as one collection file named by the file's base name. */
    virtual void exportCollection (const juce::String& path);

    /** Takes the patch folders from the instrument's properties file, or the defaults. */
    virtual void loadFolderList (const juce::String& propertiesFile);

    /** The factory folder, then the user folder. */
    virtual juce::StringArray getDefaultFolders();

    //==============================================================================
    /** The patch file as XML, read in the manager's file format; nullptr when it can't be read. */
    std::unique_ptr<juce::XmlElement> loadPatchXml (const juce::String& path) const;

    /** True when the preset rule fails, or when the path names a file that no longer exists. */
    bool isInvalidPatch (const juce::ValueTree& patch, const juce::String& path) const;

    /** A "Patch" entry: the patch's metadata, its path, and its "timbres" and "types" lists
        split into numbered properties. */
    juce::ValueTree makePatchEntry (const juce::ValueTree& patch, const juce::String& path) const;

    /** Stores the non-empty, trimmed comma-separated pieces of text as properties named
        propertyName + 0, 1, ..., and removes propertyName itself. */
    static void splitListProperty (juce::ValueTree& entry, const juce::String& text, const juce::Identifier& propertyName);

    /** The first entry with the metadata's "name" and "collection"; invalid when none. */
    juce::ValueTree findEntry (const juce::ValueTree& metadata) const;

    /** A deep copy of the library without the "selected" flags of its entries. */
    juce::ValueTree copyWithoutSelection() const;

    juce::String userPatchesFolder() const;
    juce::String factoryPatchesFolder() const;

    /** Writes a patch tree in the manager's file format; false when it could not be written. */
    bool writePatchFile (const juce::ValueTree& patch, const juce::File& file) const;

    /** Appends an entry in a new undo transaction and tells the listeners. */
    void addEntry (const juce::ValueTree& entry);

    bool instrumentMatches (const juce::ValueTree& metadata) const;
    static bool deletePatchFile (const juce::String& path);

    //==============================================================================
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    juce::ValueTree& getLibrary() { return library; }
    const juce::StringArray& getFolders() const { return folders; }
    void setFolders (const juce::StringArray& newFolders) { folders = newFolders; }
    void setExportSelection (const juce::StringArray& paths) { exportSelection = paths; }
    const juce::StringArray& getExportSelection() const { return exportSelection; }

    const std::vector<juce::String>& getInvalidFiles() const { return invalidFiles; }
    const std::vector<juce::String>& getFilteredFiles() const { return filteredFiles; }
    const std::vector<juce::String>& getDuplicateFiles() const { return duplicateFiles; }

    const juce::String& getInstrument() const { return instrument; }
    const juce::String& getLibraryFile() const { return libraryFile; }

    /** The base name a collection exported to path gets. */
    static juce::String collectionNameForExportPath (const juce::String& path);

private:
    int patchFileFormat;
    juce::String instrument;
    juce::UndoManager* undoManager;
    juce::StringArray folders;
    juce::String patchWildcard;
    juce::ValueTree library;
    juce::ListenerList<Listener> listeners;
    juce::String libraryFile;
    std::vector<juce::String> invalidFiles, filteredFiles, duplicateFiles;
    int removedCount = 0;
    juce::StringArray exportSelection;

    juce::ValueTree entryWithPath (const juce::String& path) const;
    juce::Array<juce::File> findPatchFiles (const juce::File& folder) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MDL_Manager)
};

} // namespace kestro::zintra
