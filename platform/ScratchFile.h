#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** Writes a file of passing content, such as an unpacked archive entry that is copied elsewhere and
    deleted: plain writes, no sync to disk. Creating replaces a regular file of the name and never
    follows a link. */
class ScratchFile
{
public:
    ScratchFile() = default;

    /** False when the file cannot be created or emptied. */
    bool create (const juce::File& file, int mode = 0644);

    /** Writes all the bytes; false on any failure. */
    bool write (const void* data, size_t size);

    /** Closes the file; false when it was not open or the close reported an error. */
    bool close();

private:
    FileDescriptor fd;

    JUCE_DECLARE_NON_COPYABLE (ScratchFile)
};
} // namespace kestro::platform
