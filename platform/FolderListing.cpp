/*
 * Lists a folder's names with a rough kind for each, and stamps the folder with its device, inode
 * and times. read() takes the clock first, then the stamp, then the names, so a change made during
 * the listing is not hidden behind a newer stamp. isSettled() works from that clock and stamp, and
 * find() from the names taken in, neither asking the disk again.
 */
#include "platform/FolderListing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    juce::int64 nanoseconds (const timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; }

    FolderListing::Stamp stampFrom (const struct stat& st)
    {
        return { (juce::uint64) st.st_dev, (juce::uint64) st.st_ino, nanoseconds (st.st_mtim), nanoseconds (st.st_ctim) };
    }

    juce::int64 wallClockNs()
    {
        timespec now {};
        ::clock_gettime (CLOCK_REALTIME, &now);
        return nanoseconds (now);
    }

    FolderListing::Kind kindOf (unsigned char type)
    {
        switch (type)
        {
            case DT_DIR:
                return FolderListing::Kind::folder;
            case DT_LNK:
            case DT_UNKNOWN:
                // A link may lead to a folder and some file systems report no type, so the entry
                // alone can't decide.
                return FolderListing::Kind::unknown;
            default:
                return FolderListing::Kind::notFolder;
        }
    }
} // namespace

std::optional<FolderListing::Stamp> FolderListing::stampOf (const juce::File& folder)
{
    struct stat st
    {
    };

    // stat follows a link, as the open in read() does, so both stamp the folder it leads to.
    if (folder == juce::File() || ::stat (folder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return std::nullopt;

    return stampFrom (st);
}

std::optional<FolderListing> FolderListing::read (const juce::File& folder)
{
    if (folder == juce::File())
        return std::nullopt;

    FolderListing listing;
    listing.readAtNs = wallClockNs();

    const auto path = folder.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    struct stat st
    {
    };

    // Read permission alone gives the names, but without search permission nothing inside can be
    // reached.
    if (::fstat (fd, &st) != 0 || ! S_ISDIR (st.st_mode) || ::faccessat (fd, ".", X_OK, 0) != 0)
    {
        ::close (fd);
        return std::nullopt;
    }

    listing.stamp = stampFrom (st);

    // The stream owns the descriptor from here.
    auto* stream = ::fdopendir (fd);

    if (stream == nullptr)
    {
        ::close (fd);
        return std::nullopt;
    }

    for (;;)
    {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const auto* entry = ::readdir (stream);

        if (entry == nullptr)
            break;

        const std::string name (entry->d_name);

        if (name != "." && name != "..")
            listing.entries.emplace (name, kindOf (entry->d_type));
    }

    // A listing cut short would say that names it never reached are not there.
    const auto failed = errno != 0;
    ::closedir (stream);

    if (failed)
        return std::nullopt;

    return listing;
}

bool FolderListing::isSettled (juce::int64 marginNs) const noexcept
{
    // Read at 5000 with the later time at 3000, the folder is settled for a margin of 2000 but not
    // 2001. A time ahead of the clock gives a negative age.
    return readAtNs - juce::jmax (stamp.modifiedNs, stamp.changedNs) >= marginNs;
}

std::optional<FolderListing::Kind> FolderListing::find (const juce::String& name) const
{
    const auto found = entries.find (name.toStdString());
    // An empty result means the name was not listed; Kind::unknown means it was, with its kind
    // undecided.
    return found != entries.end() ? std::optional<Kind> (found->second) : std::nullopt;
}
} // namespace kestro::platform
