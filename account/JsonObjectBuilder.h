#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{
/** Builds a small JSON object in chained calls; properties keep the order in which they are set. */
class JsonObjectBuilder
{
public:
    JsonObjectBuilder();

    JsonObjectBuilder& with (const juce::String& name, const juce::var& value);

    /** Hands the object over; the builder is empty afterwards. */
    juce::var build();

private:
    juce::DynamicObject::Ptr object;

    JUCE_DECLARE_NON_COPYABLE (JsonObjectBuilder)
};
} // namespace kestro::licensing
