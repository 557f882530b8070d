#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** An exclusive advisory lock on a lock file, shared by every process and user that opens the
    same path. Held from a successful construction until destruction; a process that dies
    releases it with its descriptor. */
class FileLock
{
public:
    /** Creates the lock file when missing (no link followed), gives a file of ours the mode
        whatever the umask, and waits up to timeoutMs for the lock (negative waits for ever, 0
        tries once). Read access to an existing lock file is enough. */
    FileLock (const juce::File& lockFile, int timeoutMs, int mode = 0664);
    ~FileLock();

    bool isLocked() const noexcept { return fd.isValid(); }

    /** Why the lock is not held; empty when it is. */
    const juce::String& getError() const noexcept { return error; }

private:
    FileDescriptor fd;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
} // namespace kestro::platform
