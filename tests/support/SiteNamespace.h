#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kestro::test
{
/** A site in a network namespace of its own, reached from this one through a veth pair, as a site
    behind a middlebox is. Connections to it come from an address of this side that can go away,
    as the middlebox's mapping of a connection does: what was sent over them is then never
    acknowledged, while new connections come from the next address.

    Needs root and iproute2; getProblem() tells why it could not be set up. The namespace and the
    pair go with the object, and with those of earlier runs whose process is gone. */
class SiteNamespace
{
public:
    SiteNamespace();
    ~SiteNamespace();

    /** Empty when the namespace is there. */
    juce::String getProblem() const { return problem; }

    /** The address the site is reached at; a server listening there must be made by runInside. */
    juce::String getSiteAddress() const { return address (siteHost); }

    /** Runs the function on a thread of its own inside the namespace, and waits for it: sockets
        made there, and threads started there, stay in the namespace. */
    bool runInside (const std::function<void()>& work) const;

    /** This side's address so far goes away and the next one takes its place. */
    bool forgetConnectionsSoFar();

private:
    juce::String address (int host) const;
    bool ip (const juce::StringArray& arguments);

    static constexpr int siteHost = 7; // this side has hosts 1 to 6 of the block in turn
    juce::String name, hostDevice, siteDevice, problem;
    juce::uint32 block = 0; // eight addresses of 198.18.0.0/15, one block per process
    int host = 1;
    bool made = false;

    JUCE_DECLARE_NON_COPYABLE (SiteNamespace)
};
} // namespace kestro::test
