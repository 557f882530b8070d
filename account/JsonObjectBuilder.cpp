/*
 * Gathers properties in a reference-counted dynamic object and gives it away as a var; calling
 * with() after build() starts a fresh object, so one builder can serve repeatedly.
 */
#include "JsonObjectBuilder.h"

namespace kestro::licensing
{
JsonObjectBuilder::JsonObjectBuilder()
    : object (new juce::DynamicObject())
{
}

JsonObjectBuilder& JsonObjectBuilder::with (const juce::String& name, const juce::var& value)
{
    if (object == nullptr)
        object = new juce::DynamicObject();

    object->setProperty (juce::Identifier (name), value);
    return *this;
}

juce::var JsonObjectBuilder::build()
{
    juce::var result (object.get());
    object = nullptr;
    return result;
}
} // namespace kestro::licensing
