#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
/** A named lock shared by every process of the current user, re-entrant per thread.

        Backed by flock on "<userAppData>/Kestro/.<name>.lock" (0600, in a 0700 folder). One
        descriptor per name is kept for the life of the process; the thread that holds the lock
        may enter it again any number of times, and the lock is released only when the last
        matching exit has been made, so nested users never release it early. A holder that dies
        releases it with its descriptor.
    */
class UserLock
{
public:
    explicit UserLock (const juce::String& name);

    /** Exits as often as this object has entered. */
    ~UserLock();

    /** 0 tries once, a negative time-out waits for ever, a positive one gives up at its end.
            False when the lock could not be had (errors are logged). */
    bool enter (int timeoutMs = -1);

    /** Gives up one entry made by this object on this thread. */
    void exit();

    /** Entries this object holds. */
    int getEntryCount() const noexcept { return entries; }

    const juce::String& getName() const noexcept { return name; }

    /** Where the lock file of a name lives. */
    static juce::File lockFileFor (const juce::String& name);

private:
    juce::String name;
    juce::File lockFile;
    int entries = 0;

    JUCE_DECLARE_NON_COPYABLE (UserLock)
};
} // namespace kestro::platform
