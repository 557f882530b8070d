#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** Appending to log files that other processes may write at the same time. */
struct FileAppend
{
    /** Appends the bytes with one O_APPEND write (looping only on short writes), creating the
        file with mode when missing. Refuses links, anything but a regular file and files owned
        by another user. False when nothing or not everything was written. */
    static bool append (const juce::File& file, const void* data, size_t size, int mode);

    /** Renames within one file system; never copies. False on any failure. */
    static bool rename (const juce::File& from, const juce::File& to);

    /** Renames an entry of an open folder within it, replacing a file of the new name;
        links are renamed as links. False on any failure. */
    static bool renameIn (const FileDescriptor& folder, const juce::String& from, const juce::String& to);
};
} // namespace kestro::platform
