#pragma once

#include "platform/FolderListing.h"

#include <memory>
#include <unordered_map>

/**
    Which names lie in which folders, each folder listed once and listed again only when its stamp
    moves. A catalog refresh asks whether a thousand plug-in and content files exist, and they sit
    in a few folders: one look at each folder replaces a look at each file.

    Answers as juce::File::exists and existsAsFile do for a plain name in the folder; a name the
    listing can't judge (a link, a file system that does not give kinds) and a folder that can't
    be listed are looked at directly. Message thread only.
*/
class FolderContents
{
public:
    /** One refresh: each folder's stamp is looked at once, on the first question about it, and
        the answers hold for the rest of the pass. */
    class Pass
    {
    public:
        explicit Pass (FolderContents& owner) : contents (owner) {}

        bool exists (const juce::File& folder, const juce::String& name);
        bool existsAsFile (const juce::File& folder, const juce::String& name);

        /** The same for the folder a path names, as juce::File (path) would name it. */
        bool existsAsFile (const juce::String& folderPath, const juce::String& name);

    private:
        struct Folder
        {
            juce::File file;
            bool exists = false;
            std::shared_ptr<const kestro::platform::FolderListing> listing;
        };

        // By the path as asked: many products name one folder, which is made a File once.
        const Folder& look (const juce::String& path);
        static bool answer (const Folder& folder, const juce::String& name, bool asFile);

        FolderContents& contents;
        std::unordered_map<juce::String, Folder> looked;
    };

    /** How long after a folder's last change a listing must have been read to be kept: longer
        than any file system's clock tick, so no later change can carry the same stamp. */
    static constexpr juce::int64 defaultSettleNs = 2'000'000'000;

    explicit FolderContents (juce::int64 settleNanoseconds = defaultSettleNs) : settleNs (settleNanoseconds) {}

private:
    std::shared_ptr<const kestro::platform::FolderListing> listingOf (const juce::File& folder, const kestro::platform::FolderListing::Stamp& stamp);

    const juce::int64 settleNs;
    std::unordered_map<juce::String, std::shared_ptr<const kestro::platform::FolderListing>> listings;
};
