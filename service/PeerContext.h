#pragma once

#include <juce_core/juce_core.h>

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

    bool isRoot() const noexcept { return uid == 0; }
};
} // namespace backend::installer
