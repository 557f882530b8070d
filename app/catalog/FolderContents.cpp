/*
 * Answers whether a name exists in a folder from the folder's listing, and asks about the single
 * file only where the listing can't tell. A question goes through look, which takes a folder's
 * stamp once in a pass, and then to answer. The listings belong to FolderContents and outlast the
 * pass, so the next one can use them again.
 */
#include "FolderContents.h"

using kestro::platform::FolderListing;

const FolderContents::Pass::Folder& FolderContents::Pass::look (const juce::String& path)
{
    if (const auto known = looked.find (path); known != looked.end())
        return known->second;

    Folder result { juce::File (path) };

    if (const auto stamp = FolderListing::stampOf (result.file))
    {
        result.exists = true;
        result.listing = contents.listingOf (result.file, *stamp);
    }
    else
    {
        // A folder that is gone takes its kept listing with it.
        contents.listings.erase (result.file.getFullPathName());
    }

    // The reference stays good as more folders are added, because an unordered_map doesn't move
    // its elements.
    return looked.emplace (path, std::move (result)).first->second;
}

bool FolderContents::Pass::exists (const juce::File& folder, const juce::String& name)
{
    return answer (look (folder.getFullPathName()), name, false);
}

bool FolderContents::Pass::existsAsFile (const juce::File& folder, const juce::String& name)
{
    return answer (look (folder.getFullPathName()), name, true);
}

bool FolderContents::Pass::existsAsFile (const juce::String& folderPath, const juce::String& name)
{
    return answer (look (folderPath), name, true);
}

bool FolderContents::Pass::answer (const Folder& folder, const juce::String& name, bool asFile)
{
    // Nothing lies in a folder that isn't there, or that the path can't reach.
    if (! folder.exists)
        return false;

    const auto lookAtTheFile = [&]
    {
        const auto file = folder.file.getChildFile (name);
        return asFile ? file.existsAsFile() : file.exists();
    };

    // The folder is there but couldn't be listed, which says nothing about the name.
    if (folder.listing == nullptr)
        return lookAtTheFile();

    const auto kind = folder.listing->find (name);

    if (! kind.has_value())
        return false;

    switch (*kind)
    {
        case FolderListing::Kind::folder:
            return ! asFile;
        case FolderListing::Kind::notFolder:
            return true;
        case FolderListing::Kind::unknown:
            break;
    }

    return lookAtTheFile();
}

std::shared_ptr<const FolderListing> FolderContents::listingOf (const juce::File& folder, const FolderListing::Stamp& stamp)
{
    // This makes an empty entry for a new folder. If reading fails the entry is null, so answer
    // looks at files directly and the next pass tries to read again.
    auto& known = listings[folder.getFullPathName()];

    // A listing read within a clock tick of the folder's change may have missed a change of the
    // same tick: it is read again until it is settled.
    if (known != nullptr && known->stamp == stamp && known->isSettled (settleNs))
        return known;

    if (auto fresh = FolderListing::read (folder))
        known = std::make_shared<const FolderListing> (std::move (*fresh));
    else
        known = nullptr;

    return known;
}
