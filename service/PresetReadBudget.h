#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <unordered_set>

namespace backend::installer
{
/** What reading the presets of one request may cost the service over all its files.
        Each file's own limits are checked before its tree is built, and every file is
        cheap alone; a request naming many of them is not: building a tree costs per node,
        and every name in it goes into JUCE's one process-wide identifier pool at a cost
        that grows with the pool. A file's cost is charged once its tree is built, so a
        request goes over by at most one file's limits; once over, it reads no more.
    */
class PresetReadBudget
{
public:
    /** File bytes read plus bytes inflated. */
    static constexpr juce::int64 maxBytes = 256 * 1024 * 1024;

    /** Trees and properties built: two and a half files at their own cap. */
    static constexpr juce::int64 maxNodes = 500000;

    /** Tree types and property names new to the request. Presets of one pack share
            their parameter names, so a whole pack holds a few hundred. */
    static constexpr size_t maxNames = 20000;

    /** Charges bytes read or inflated; false once the request is over its budget. */
    bool chargeBytes (juce::int64 numBytes);

    /** Charges a built tree: its trees and properties, and the names new to the request. */
    bool chargeTree (const juce::ValueTree& tree);

    bool isExhausted() const noexcept { return exhausted; }

    /** The reply text of a request that went over. */
    static constexpr const char* exhaustedText = "The preset files are too large to read in one request.";

private:
    void chargeNames (const juce::ValueTree& tree);

    juce::int64 bytes = 0;
    juce::int64 nodes = 0;
    std::unordered_set<std::string> names;
    bool exhausted = false;
};
} // namespace backend::installer
