#pragma once

#include "FolderContents.h"
#include "account/ProductModel.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <unordered_map>

/**
    The parts of the backend state the tile state resolver reads, with each product's active jobs
    and download record found by its id, and the folders it names looked up once. A catalog refresh asks
    about every product, and walking every record for each was most of the refresh.

    The answers are those of the walks of the state it was made from (findActiveJobsForProduct,
    the record findCompletedDownload checks, the scan roots as the scanner expands them). A plain
    value; message thread only.
*/
class TileStateSnapshot
{
public:
    TileStateSnapshot() = default;

    /** Indexes a state document or a copy of its parts. With folder contents kept from earlier
        refreshes, files are looked up in their folders' listings; without, each is looked at. */
    explicit TileStateSnapshot (const juce::var& state, FolderContents* folders = nullptr);

    /** What it was made from. */
    const juce::var& getState() const noexcept { return state; }

    /** The product's current job as selectCurrentJob picks it; void when it has none. */
    juce::var getCurrentJob (int productId) const;

    /** The product's first download record that lists its files, whether or not they exist;
        void when none. */
    juce::var getDownloadRecord (int productId) const;

    /** Whether every file the download record lists is there, as areDownloadedFilesPresent
        answers; through the folders' listings when the snapshot has them. */
    bool areDownloadedFilesPresent (const juce::var& record) const;

    /** Whether the plug-in file of a scan match still sits in one of its format's scan roots;
        looked at once per snapshot (an instrument's packs ask about its plug-in too). */
    bool isPluginFileOnDisk (const juce::var& match) const;

    /** Whether the expansion pack's content file lies in the folder it was put in, as
        ProductModel::hasExpansionContentIn answers for that folder. */
    bool hasExpansionContent (const kestro::licensing::ProductModel& product) const;

    /** The user's application data folder, which holds the preset-browser libraries. */
    const juce::File& getUserAppData() const;

    /** A number no other snapshot of this process has: caches kept across refreshes ask the
        disk what changed once for it. */
    juce::uint64 getLook() const noexcept { return look; }

private:
    static juce::uint64 nextLook() noexcept;

    const std::map<juce::String, juce::Array<juce::File>>& getPluginRoots() const;
    bool isPluginFileIn (const juce::File& root, const juce::String& name, const juce::String& extension) const;

    juce::var state;
    juce::uint64 look = nextLook();
    std::unordered_map<int, juce::var> currentJobs;
    std::unordered_map<int, juce::var> downloadRecords;

    // Looked up when first asked for: a progress tick mostly needs neither.
    mutable std::optional<std::map<juce::String, juce::Array<juce::File>>> pluginRoots;
    mutable std::optional<juce::File> userAppData;
    mutable std::optional<FolderContents::Pass> folderPass;
    struct FormatAndName
    {
        juce::String format, name;
        bool operator== (const FormatAndName&) const = default;
    };
    struct HashFormatAndName
    {
        size_t operator() (const FormatAndName& key) const noexcept;
    };
    mutable std::unordered_map<FormatAndName, bool, HashFormatAndName> pluginFilesOnDisk;
};
