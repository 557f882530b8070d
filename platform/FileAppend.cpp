/*
 * Appends through an AppendFile that lives for one call, and renames by full path or within an
 * open folder.
 */
#include "platform/FileAppend.h"
#include "platform/AppendFile.h"

#include <cstdio>
#include <fcntl.h>

namespace kestro::platform
{
bool FileAppend::append (const juce::File& file, const void* data, size_t size, int mode)
{
    AppendFile opened;
    return opened.open (file, mode) && opened.append (data, size);
}

bool FileAppend::rename (const juce::File& from, const juce::File& to)
{
    return ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

bool FileAppend::renameIn (const FileDescriptor& folder, const juce::String& from, const juce::String& to)
{
    // A slash could lead a name into another folder; both names resolve against the descriptor, so
    // the folder's own path no longer matters.
    return folder.isValid() && ! from.containsChar ('/') && ! to.containsChar ('/')
           && ::renameat (folder.get(), from.toRawUTF8(), folder.get(), to.toRawUTF8()) == 0;
}
} // namespace kestro::platform
