#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace kestro::platform
{
/**
    The names one folder holds, read in one pass, with the folder's stamp from just before.

    A folder's modification time moves whenever a name in it is added, removed or renamed, so a
    listing whose folder still shows the same stamp still holds, with one exception: a change in
    the same tick of the file system's clock as the stamp leaves the stamp as it was. isSettled
    tells a listing read long enough after its stamp that no such change can follow it unseen.
*/
struct FolderListing
{
    /** What a name is, as far as the listing tells without looking at each name: a link's
        target, and a name on a file system that does not say, are `unknown`. */
    enum class Kind
    {
        folder,
        notFolder,
        unknown
    };

    /** Which folder a path leads to (links followed) and when its names or rights last changed. */
    struct Stamp
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 modifiedNs = 0, changedNs = 0;

        bool operator== (const Stamp&) const = default;
    };

    /** The stamp of the folder the path leads to; nullopt when it leads to no folder. */
    static std::optional<Stamp> stampOf (const juce::File& folder);

    /** Reads the folder; nullopt when it leads to no folder, or to one whose names can't be both
        listed and looked up (a name in a folder without the right to search it exists for nobody). */
    static std::optional<FolderListing> read (const juce::File& folder);

    /** True when the listing was read at least `margin` after the folder's last change, on the
        wall clock: any later change then carries a later stamp. */
    bool isSettled (juce::int64 marginNs) const noexcept;

    /** The kind of the entry of that exact name (its UTF-8 bytes); nullopt when there is none. */
    std::optional<Kind> find (const juce::String& name) const;

    Stamp stamp;
    juce::int64 readAtNs = 0;
    std::unordered_map<std::string, Kind> entries;
};
} // namespace kestro::platform
