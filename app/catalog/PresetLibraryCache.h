#pragma once

#include "platform/FileChangeWatch.h"

#include <juce_data_structures/juce_data_structures.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

/**
    The collections that instruments' preset-browser libraries list, each library read, inflated
    and parsed once and kept until its file changes (path, size or modification time). A catalog
    refresh asks about every preset pack, and reading the library again for each was a third of
    the refresh. While the kernel watches a library's path and has told of no change, the file
    isn't even looked at: a look for each pack was a third of what was left.

    Kept by the plug-in inventory. Message thread only.
*/
class PresetLibraryCache
{
public:
    /** Whether the library file lists a collection of this title, as a search of the parsed
        library's children would answer; false when the file is missing or can't be parsed.

        Changes are heard of once for each look (a number above 0 the caller gives every file
        of one refresh), and on every call without one. */
    bool listsCollection (const juce::File& libraryFile, const juce::String& title, juce::uint64 look = 0);

    /** The instrument's library file in that application data folder, as mdlLibFileIn gives
        it; each plug-in name's worked out once. */
    const juce::File& libraryFileFor (const juce::String& pluginName, const juce::File& userAppData);

    /** Forgets every library read. */
    void clear()
    {
        libraries.clear();
        changes.clear();
        lastLook = 0;
    }

private:
    // Only the collection titles are kept, not the parsed library: a thousand instruments'
    // libraries of hundreds of presets each would hold tens of megabytes.
    struct Library
    {
        // -1 for a library that isn't there (or is a folder).
        juce::int64 size = 0;
        juce::int64 modifiedMs = 0;
        bool parsed = false;
        // The watch whose "no change" stands for a look at the file; -1 for none.
        int watch = -1;
        std::unordered_set<juce::String> titles;
        // Every title as the file has it, kept only when one is not text.
        std::vector<juce::var> titleValues;
    };

    const Library* find (const juce::File& libraryFile, juce::uint64 look);
    static Library read (const juce::File& libraryFile, juce::int64 size, juce::int64 modifiedMs);

    // By hash: the paths share a long folder prefix that ordered lookups would compare again and again.
    std::unordered_map<juce::String, Library> libraries;
    kestro::platform::FileChangeWatch changes;
    juce::uint64 lastLook = 0;

    juce::File filesFolder;
    std::unordered_map<juce::String, juce::File> filesByPluginName;
};
