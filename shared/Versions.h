#pragma once

#include <juce_core/juce_core.h>

namespace kestro
{
/** -1, 0 or 1 comparing dot-separated versions part by part by their leading integers;
    an empty version is older than any other. */
int compareVersions (const juce::String& a, const juce::String& b);
} // namespace kestro
