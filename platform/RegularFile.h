#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** Reading a file that other users may replace with something else: the path is opened
    without following a link and without waiting (a FIFO never blocks the reader), and only a
    regular file, as the opened descriptor shows it, is read. */
struct RegularFile
{
    /** Which file a path named when it was read: equal identities are the same unchanged file
        (same object, size and modification time). */
    struct Identity
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 size = 0, modifiedNs = 0;

        bool isKnown() const noexcept { return inode != 0; }
        bool operator== (const Identity& other) const noexcept
        {
            return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
        }
        bool operator!= (const Identity& other) const noexcept { return ! operator== (other); }
    };

    enum class Outcome
    {
        read, // data holds the whole file
        missing, // nothing of that name
        notRegular, // a link, FIFO, folder, socket or device
        tooLarge, // a regular file of more than maxBytes
        failed // it could not be opened or read (access denied, I/O error)
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        Identity identity; // of the regular file (read or too large)
        int mode = 0; // its permission bits
        juce::String error;
    };

    /** Reads at most maxBytes of a regular file into data (emptied first). */
    static Result read (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data);

    /** The identity of what the path names now, without following a link; unknown for
        anything but a regular file. */
    static Identity identityOf (const juce::File& file);
};
} // namespace kestro::platform
