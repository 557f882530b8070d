#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <unordered_map>

namespace kestro
{

/**
    Identifiers for the names of one reader (a request, a file), each taken from JUCE's
    process-wide pool once and copied after that.

    Making a juce::Identifier from text looks the text up in one sorted pool shared by the
    whole process, under one lock. Trees read from files make one for every type and
    property name they hold, so readers on several threads take turns on that lock name by
    name, and each of them pays many times what it pays alone. Copies of an identifier
    already made take no lock: a reader that keeps its own names looks each one up once.
*/
class IdentifierCache
{
public:
    /** Names kept: the parameter names of an instrument's presets are a few hundred. Past
        that a name is looked up each time and not kept, so a reader of thousands of names
        (a hostile file) does not hold them all in the pool, where each new one costs per
        name the pool holds. */
    static constexpr size_t defaultMaxNames = 2048;

    explicit IdentifierCache (size_t maxNames = defaultMaxNames) : limit (maxNames) {}

    /** The identifier of a name given as UTF-8 bytes (not empty). */
    juce::Identifier get (const char* utf8, size_t numBytes);

    /** The same for text already decoded. */
    juce::Identifier get (juce::String::CharPointerType start, juce::String::CharPointerType end);

    /** Lets every name go: they may leave the pool once nothing else holds them. */
    void clear() { names.clear(); }

    /** Distinct names kept so far. */
    size_t size() const noexcept { return names.size(); }

private:
    // Keyed by the identifier's own pooled text, which lives as long as the identifier.
    std::unordered_map<std::string_view, juce::Identifier> names;
    size_t limit;

    JUCE_DECLARE_NON_COPYABLE (IdentifierCache)
};

} // namespace kestro
