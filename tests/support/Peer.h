#pragma once

#include <juce_core/juce_core.h>

namespace kestro::test
{
    struct PeerResult
    {
        int exitCode = -1;
        juce::var json;     // the peer's one JSON line ("ok", "error", "data", ...)
        juce::String output;
    };

    /** Runs kestro-test-peer, which drops to uid:gid 65534 and performs one action
        (e.g. {"read", path}). Needs root; callers GTEST_SKIP otherwise. */
    PeerResult runAsUser65534 (const juce::StringArray& peerArguments, int timeoutMs = 10000);

    /** Runs a registered child role of this test binary as uid:gid 65534 (dropped before JUCE
        starts): the role's exit code and output. Needs root. */
    PeerResult runRoleAsUser65534 (const juce::String& role, const juce::StringArray& roleArguments, int timeoutMs = 10000);

    bool isRoot();
} // namespace kestro::test
