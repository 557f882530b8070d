#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace kestro::test
{
/** Sets an environment variable for the test's lifetime. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const juce::String& value) : name (n), previous (juce::SystemStats::getEnvironmentVariable (n, {}))
    {
        setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment() { setenv (name, previous.toRawUTF8(), 1); }
    const char* name;
    juce::String previous;
};
} // namespace kestro::test
