#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** Opens installed files and folders to the group of signed-in users (KESTRO_GROUP,
        "kestro" by default). Bits are only ever added, never for others' write; links are
        never followed or changed.
    */
struct FileAccess
{
    enum Level
    {
        read = 0,
        write = 1,
        readWrite = 2
    };

    /** Grants level to path, and with recursive to everything below a folder.
            Levels outside 0-2 change nothing. Returns the first failure. */
    static juce::Result grant (const juce::File& path, int level, bool recursive);

    /** The same for a folder or file already open (path only names it in messages): the
            grant reaches that very item, whatever its path leads to by now. With onlyOwner >= 0
            only items of that owner change, and a folder of another owner is not entered: what
            others keep in a shared folder stays as they made it. */
    static juce::Result grant (const FileDescriptor& item, const juce::String& path, int level, bool recursive, int onlyOwner = -1);

    /** The same for the entry name directly inside an open folder, which must not be a link. */
    static juce::Result grantIn (const FileDescriptor& folder, const juce::String& name, const juce::String& path, int level, bool recursive, int onlyOwner = -1);

    /** The name of the group that receives the grants. */
    static juce::String grantGroupName();

    /** Hands an existing folder to a group: group ownership and exactly this mode (setgid
            included, so what is created inside keeps the group). False when the group does not
            exist or, in sandbox mode, where nobody can change a group. */
    static bool shareFolderWithGroup (const juce::File& folder, const juce::String& groupName, int mode);
};
} // namespace kestro::platform
