/*
 * Finds a name by its raw bytes and makes a juce::Identifier only on a miss, so a kept name costs
 * one hash lookup.
 */
#include "IdentifierCache.h"

#include <cstring>

namespace kestro
{

juce::Identifier IdentifierCache::get (const char* utf8, size_t numBytes)
{
    if (const auto found = names.find (std::string_view (utf8, numBytes)); found != names.end())
        return found->second;

    const juce::Identifier made (juce::String::fromUTF8 (utf8, (int) numBytes));

    if (names.size() >= limit)
        return made;

    // The caller's bytes may be gone by the next call, so the key must not view them.
    const auto* text = made.getCharPointer().getAddress();
    return names.emplace (std::string_view (text, std::strlen (text)), made).first->second;
}

juce::Identifier IdentifierCache::get (juce::String::CharPointerType start, juce::String::CharPointerType end)
{
    return get (start.getAddress(), (size_t) (end.getAddress() - start.getAddress()));
}

} // namespace kestro
