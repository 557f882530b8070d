#include "PresetLibraryCache.h"

#include "platform/FileInfo.h"
#include "shared/CompressedValueTree.h"
#include "shared/PresetLibraryIds.h"
#include "shared/ProductFolders.h"

#include <algorithm>

namespace presetIds = kestro::zintra::PresetLibraryIds;

bool PresetLibraryCache::listsCollection (const juce::File& libraryFile, const juce::String& title)
{
    const auto* library = find (libraryFile);

    if (library == nullptr)
        return false;

    // A title that is a number in the file compares as the number does: those libraries are
    // searched as they are.
    if (! library->titleValues.empty())
    {
        const juce::var wanted (title);
        return std::any_of (library->titleValues.begin(), library->titleValues.end(), [&] (const juce::var& value)
                            { return value == wanted; });
    }

    return library->titles.count (title) > 0;
}

const juce::File& PresetLibraryCache::libraryFileFor (const juce::String& pluginName, const juce::File& userAppData)
{
    if (userAppData != filesFolder)
    {
        filesByPluginName.clear();
        filesFolder = userAppData;
    }

    const auto [known, isNew] = filesByPluginName.try_emplace (pluginName);

    if (isNew)
        known->second = kestro::install::mdlLibFileIn (userAppData, pluginName);

    return known->second;
}

const PresetLibraryCache::Library* PresetLibraryCache::find (const juce::File& libraryFile)
{
    auto info = kestro::platform::FileInfo::of (libraryFile);

    // A link is judged by what it points at, as the file's reader sees it.
    if (info.isLink)
    {
        info.exists = libraryFile.existsAsFile();
        info.isFolder = false;
        info.size = libraryFile.getSize();
        info.modifiedMs = libraryFile.getLastModificationTime().toMilliseconds();
    }

    const auto path = libraryFile.getFullPathName();

    if (! info.exists || info.isFolder)
    {
        libraries.erase (path);
        return nullptr;
    }

    const auto known = libraries.find (path);

    if (known != libraries.end() && known->second.size == info.size && known->second.modifiedMs == info.modifiedMs)
        return known->second.parsed ? &known->second : nullptr;

    auto& library = libraries[path] = read (libraryFile, info.size, info.modifiedMs);
    return library.parsed ? &library : nullptr;
}

PresetLibraryCache::Library PresetLibraryCache::read (const juce::File& libraryFile, juce::int64 size, juce::int64 modifiedMs)
{
    Library library;
    library.size = size;
    library.modifiedMs = modifiedMs;
    // Only the children's titles are read: building the library's tree to find them cost nearly
    // all of a catalog's first showing.
    juce::Array<juce::var> titles;
    library.parsed = kestro::CompressedValueTree::readChildProperty (libraryFile, presetIds::collection, titles);
    auto onlyText = true;

    for (const auto& title : titles)
    {
        onlyText = onlyText && title.isString();
        library.titleValues.push_back (title);
    }

    if (onlyText)
    {
        for (const auto& title : library.titleValues)
            library.titles.insert (title.toString());

        library.titleValues.clear();
        library.titleValues.shrink_to_fit();
    }

    return library;
}
