#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** An exclusive advisory lock on a lock file, shared by every process that can write the same
    path. Held from a successful construction until destruction; a process that dies releases
    it with its descriptor. */
class FileLock
{
public:
    /** Creates the lock file when missing, gives a file of ours the mode whatever the umask, and
        waits up to timeoutMs for the lock (negative waits for ever, 0 tries once).

        Only who may write the lock file can hold it: the file is opened for writing, no link is
        followed, nothing but a regular file is used and the open never waits. Choose a mode
        without bits for others: a lock file others can open, they can hold. Such a file of
        another owner (made by an older version) is replaced by one of ours with the mode. */
    FileLock (const juce::File& lockFile, int timeoutMs, int mode = 0660);
    ~FileLock();

    bool isLocked() const noexcept { return fd.isValid(); }

    /** Why the lock is not held; empty when it is. */
    const juce::String& getError() const noexcept { return error; }

    /** True when the lock is not held because another holder kept it for the whole wait. */
    bool wasBusy() const noexcept { return busy; }

private:
    FileDescriptor fd;
    juce::String error;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
} // namespace kestro::platform
