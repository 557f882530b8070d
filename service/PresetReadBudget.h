#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

namespace backend::installer
{
/** What reading preset files may cost the service, for one caller: every request of that
        caller running at the same time draws on the one budget (see PresetReadBudgets).

        Each step is charged what it costs, whether it succeeds or fails: a fixed cost per
        file and per folder on its path, the files and folders a walk lists, every byte
        read and every byte inflated (the costly files are the ones that fail: a small
        stream that inflates past its cap, an XML text that is no preset), and the trees
        built, node by node and name by name (every new name goes into JUCE's one
        process-wide identifier pool at a cost that grows with the pool).

        The costs are in nanoseconds of one core of the release build, as measured by
        bench/PresetPackBudgetBench. The caller's requests take turns: what a step may do
        (the names a walk lists, the bytes a file inflates) is bounded by what is left
        before it starts, and only the trees a file builds are charged after the fact, so
        the budget is overrun by at most one file's nodes and names.
    */
class PresetReadBudget
{
public:
    /** All one caller's requests together. */
    static constexpr juce::int64 maxCost = 1000 * 1000 * 1000;

    static constexpr juce::int64 costPerFile = 25 * 1000;
    static constexpr juce::int64 costPerFolderLevel = 20 * 1000;
    static constexpr juce::int64 costPerEntryListed = 2 * 1000;
    static constexpr juce::int64 costPerFolderListed = 10 * 1000;

    /** Read, and tried as XML up to the first thing that is no XML. */
    static constexpr juce::int64 costPerByteRead = 10;

    /** On top, for bytes that were not a compressed tree: an XML text parsed in full into the
            densest tree costs this much. A file is read only when what is left would pay it. */
    static constexpr juce::int64 costPerXmlByte = 200;

    static constexpr juce::int64 costPerByteInflated = 16;
    static constexpr juce::int64 costPerNode = 500;
    static constexpr juce::int64 costPerNewName = 10 * 1000;

    /** A preset written into the collection being built (a new file, synced, renamed). */
    static constexpr juce::int64 costPerFileWritten = 800 * 1000;

    /** Names listed by one walk, whatever the budget: files and folders alike. More files
            than this could not be read within the budget anyway. */
    static constexpr int maxEntriesListed = 20000;

    /** Tree types and property names new to the caller's requests. Presets of one pack
            share their parameter names, so a whole pack holds a few hundred. */
    static constexpr size_t maxNames = 20000;

    /** The reply text of a request that went over. */
    static constexpr const char* exhaustedText = "The preset files are too large to read in one request.";

    PresetReadBudget() = default;

    /** Waits until no other request of the caller is on a step, and keeps the others
            waiting while the lock lives: steps are charged and done under it.
        */
    std::unique_lock<std::mutex> takeTurn() { return std::unique_lock<std::mutex> (turn); }

    /** Charges a step; false once the budget is exhausted (by this or an earlier step). */
    bool charge (juce::int64 cost);

    /** True when what is left would pay for a step of that cost. */
    bool canAfford (juce::int64 cost) const noexcept { return ! exhausted && spent + cost <= maxCost; }

    /** The fixed cost of reading one file: its own, and one per folder on its path. */
    static juce::int64 costOfOpening (const juce::File& file);

    /** The folders on a path, from the top: what walking to it passes. */
    static int levelsOf (const juce::File& file);

    /** What a walk may list within what is left (at least 0). */
    int affordableEntries() const;

    /** What a file may inflate within what is left. */
    size_t affordableInflatedBytes() const;

    /** Charges a walk: the names it listed and the folders it opened. */
    bool chargeWalk (int entries, int folders);

    /** Charges a built tree: its trees and properties, and the names new to the caller. */
    bool chargeTree (const juce::ValueTree& tree);

    /** Gives up: the budget counts as exhausted from now on. */
    void exhaust() { exhausted = true; }

    bool isExhausted() const noexcept { return exhausted.load(); }

private:
    void countNodes (const juce::ValueTree& tree, juce::int64& nodes, juce::int64& newNames);

    std::mutex turn;
    juce::int64 spent = 0;
    std::unordered_set<std::string> names;
    std::atomic<bool> exhausted { false }; // also read outside a turn

    JUCE_DECLARE_NON_COPYABLE (PresetReadBudget)
};
} // namespace backend::installer
