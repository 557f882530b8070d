#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace backend::installer
{
/** Who sent a request, as the kernel reported it when the connection was made.
        The home folder comes from the password database, never from the service's
        own environment.
    */
struct PeerContext
{
    int uid = -1;
    int gid = -1;
    int pid = -1;
    juce::File home;

    /** Asks the connection whether the asker has hung up; unset where there is none. */
    std::function<bool()> isHungUp;

    bool isRoot() const noexcept { return uid == 0; }

    /** True once the asker has hung up: nobody waits for the reply any more. */
    bool hasHungUp() const { return isHungUp != nullptr && isHungUp(); }
};
} // namespace backend::installer
