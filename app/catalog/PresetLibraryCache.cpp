#include "PresetLibraryCache.h"

#include "platform/FileInfo.h"
#include "shared/CompressedValueTree.h"
#include "shared/PresetLibraryIds.h"
#include "shared/ProductFolders.h"

#include <algorithm>
#include <utility>

namespace presetIds = kestro::zintra::PresetLibraryIds;

bool PresetLibraryCache::listsCollection (const juce::File& libraryFile, const juce::String& title, juce::uint64 look)
{
    const auto* library = find (libraryFile, look);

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
    // Asked once for each pack with the snapshot's one folder: its text's address tells it apart
    // without comparing the path.
    if (userAppData.getFullPathName().getCharPointer() != filesFolder.getFullPathName().getCharPointer() && userAppData != filesFolder)
    {
        filesByPluginName.clear();
        filesFolder = userAppData;
    }

    const auto [known, isNew] = filesByPluginName.try_emplace (pluginName);

    if (isNew)
        known->second = kestro::install::mdlLibFileIn (userAppData, pluginName);

    return known->second;
}

const PresetLibraryCache::Library* PresetLibraryCache::find (const juce::File& libraryFile, juce::uint64 look)
{
    if (look == 0 || look != std::exchange (lastLook, look))
        changes.hear();

    const auto& path = libraryFile.getFullPathName();

    if (const auto known = libraries.find (path); known != libraries.end() && changes.isUnchanged (known->second.watch))
        return known->second.parsed ? &known->second : nullptr;

    // Watched before it is looked at, so that a change while it is read is heard of. The
    // libraries lie below the application data folder, whose other entries seldom change.
    auto watch = changes.watch (libraryFile, libraryFile.isAChildOf (filesFolder) ? filesFolder : libraryFile.getParentDirectory());
    auto info = kestro::platform::FileInfo::of (libraryFile);

    // A link is judged by what it points at, as the file's reader sees it; that may change where
    // nothing is watched.
    if (info.isLink)
    {
        watch = -1;
        info.exists = libraryFile.existsAsFile();
        info.isFolder = false;
        info.size = libraryFile.getSize();
        info.modifiedMs = libraryFile.getLastModificationTime().toMilliseconds();
    }

    if (! info.exists || info.isFolder)
    {
        // Kept as missing: most instruments' libraries aren't there, and each would be looked for
        // on every refresh.
        auto& missing = libraries[path] = Library();
        missing.size = -1;
        missing.watch = watch;
        return nullptr;
    }

    if (const auto known = libraries.find (path); known != libraries.end() && known->second.size == info.size && known->second.modifiedMs == info.modifiedMs)
    {
        known->second.watch = watch;
        return known->second.parsed ? &known->second : nullptr;
    }

    auto& library = libraries[path] = read (libraryFile, info.size, info.modifiedMs);
    library.watch = watch;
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
