#include "FolderContents.h"

using kestro::platform::FolderListing;

const FolderContents::Pass::Folder& FolderContents::Pass::look (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (const auto known = looked.find (path); known != looked.end())
        return known->second;

    Folder result;

    if (const auto stamp = FolderListing::stampOf (folder))
    {
        result.exists = true;
        result.listing = contents.listingOf (folder, *stamp);
    }
    else
    {
        contents.listings.erase (path);
    }

    return looked.emplace (path, std::move (result)).first->second;
}

bool FolderContents::Pass::exists (const juce::File& folder, const juce::String& name)
{
    const auto& seen = look (folder);

    // Nothing lies in a folder that isn't there, or that the path can't reach.
    if (! seen.exists)
        return false;

    if (seen.listing == nullptr)
        return folder.getChildFile (name).exists();

    const auto kind = seen.listing->find (name);

    if (! kind.has_value())
        return false;

    return *kind != FolderListing::Kind::unknown || folder.getChildFile (name).exists();
}

bool FolderContents::Pass::existsAsFile (const juce::File& folder, const juce::String& name)
{
    return existsAsFile (look (folder), folder, name);
}

bool FolderContents::Pass::existsAsFile (const juce::String& folderPath, const juce::String& name)
{
    // Many products name one folder: its path is made a File once per pass.
    auto known = byPath.find (folderPath);

    if (known == byPath.end())
    {
        const juce::File folder (folderPath);
        known = byPath.emplace (folderPath, std::make_pair (folder, &look (folder))).first;
    }

    return existsAsFile (*known->second.second, known->second.first, name);
}

bool FolderContents::Pass::existsAsFile (const Folder& seen, const juce::File& folder, const juce::String& name)
{
    if (! seen.exists)
        return false;

    if (seen.listing == nullptr)
        return folder.getChildFile (name).existsAsFile();

    const auto kind = seen.listing->find (name);

    if (! kind.has_value() || *kind == FolderListing::Kind::folder)
        return false;

    return *kind == FolderListing::Kind::notFolder || folder.getChildFile (name).existsAsFile();
}

std::shared_ptr<const FolderListing> FolderContents::listingOf (const juce::File& folder, const FolderListing::Stamp& stamp)
{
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
