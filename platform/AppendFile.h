#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** A file kept open for appending, as a log is: every append is one O_APPEND write, so the
    appends of other descriptors and processes on the same file never split it. Only a regular
    file owned by this user is ever opened, never through a link; the descriptor is
    close-on-exec. */
class AppendFile
{
public:
    AppendFile() = default;

    /** Opens the file, creating it with mode when missing; closes what was open before.
        False (and closed) for a link, anything but a regular file or a file of another user. */
    bool open (const juce::File& file, int mode);

    /** The same for the entry name directly inside an open folder: whatever its path leads
        to later, the file is looked for in that very folder. */
    bool openIn (const FileDescriptor& folder, const juce::String& name, int mode);

    void close() noexcept;

    bool isOpen() const noexcept { return fd.isValid(); }

    /** The open file's size now, others' appends included; -1 when closed or unknown. */
    juce::int64 getSize() const;

    /** True when the path still names the open file itself (same file system and inode, no link
        in its place); size then gets its size. One status call of the path: false when the
        file was removed, renamed away or replaced since it was opened. */
    bool isStillAt (const juce::File& file, juce::int64& size) const;

    /** isStillAt for the entry name directly inside an open folder. */
    bool isStillIn (const FileDescriptor& folder, const juce::String& name, juce::int64& size) const;

    /** Writes the bytes with one append (carrying on only after short writes). */
    bool append (const void* data, size_t size);

    /** Waits for the exclusive advisory lock on the open file, which every process appending to
        it through this class respects; held until unlock or close. */
    bool lock();
    void unlock();

private:
    bool adopt (FileDescriptor opened);

    FileDescriptor fd;
    juce::uint64 device = 0, inode = 0;

    JUCE_DECLARE_NON_COPYABLE (AppendFile)
};
} // namespace kestro::platform
