#pragma once

#include "shared/IdentifierCache.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace backend::installer
{
/** What reading preset files may cost the service, for one caller: every request of that
        caller running at the same time draws on the one budget (see PresetReadBudgets).

        The budget bounds the work that yields nothing valid: files that fail to parse,
        streams that inflate past their cap, folders listed, empty files, deep walks. Each
        such step is charged what it costs: a fixed cost per file and per folder on its path,
        the files and folders a walk lists, every byte read and every byte inflated, and the
        trees built, node by node, name by name (every new name goes into JUCE's one
        process-wide identifier pool at a cost that grows with the pool) and property by
        property (each is set by comparing its name with those set before it on its node).

        Reading and writing valid presets is the work the caller asked for: a pack of them is
        bounded by its own limits (the names a walk may list, a file's caps), not by this
        budget. A valid preset is charged only what its reading cost beyond what its bytes
        explain (see allowanceFor): a small stream inflating to a large tree, a node's
        thousands of properties.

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
    static constexpr juce::int64 costPerNode = 850;
    static constexpr juce::int64 costPerNewName = 10 * 1000;

    /** Setting a node's properties compares each name with the names set before it: a
            node of n properties costs n (n - 1) / 2 of these, in tenths of a nanosecond. One
            costs about 1.25 ns; charged twice that, so that one file of the widest nodes the
            reader allows takes the whole budget, as a tree is charged only once it is built. */
    static constexpr juce::int64 costPerNameComparedTenths = 25;

    /** What a valid preset's bytes pay for, each: reading them as XML into the densest tree
            they can hold (a node in every four bytes). A tree in the compressed form may
            inflate far beyond that; the rest is charged. */
    static constexpr juce::int64 costPerValidByte = costPerByteRead + costPerXmlByte + costPerNode / 4;

    /** Names listed by one walk, whatever the budget: files and folders alike. What bounds a
            pack of valid presets, with the caps of each file. */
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

    /** What a file may inflate within what is left once committed is paid. */
    size_t affordableInflatedBytes (juce::int64 committed = 0) const;

    /** Charges a walk: the names it listed and the folders it opened. */
    bool chargeWalk (int entries, int folders);

    /** Charges a built tree: its trees and properties, and the names new to the caller. */
    bool chargeTree (const juce::ValueTree& tree) { return charge (costOfTree (tree)); }

    /** What building the tree cost: its trees and properties, the comparisons setting its
            properties took, and the names new to the caller (from now on known to it). */
    juce::int64 costOfTree (const juce::ValueTree& tree);

    /** The cost of reading a valid preset of that many bytes that is not charged: its walk
            and its bytes (see costPerValidByte). */
    static juce::int64 allowanceFor (const juce::File& file, juce::int64 numBytes);

    /** The worst that reading a file of that many bytes may cost before anything is
            inflated: its bytes read, and parsed as XML when it is small enough to be XML. */
    static juce::int64 costOfReading (juce::int64 numBytes);

    /** True once after a tree brought names new to the caller: the names of files read
            before should then leave JUCE's identifier pool before the next file is read (each
            new name costs per name the pool holds). Files of names read before find them there.
        */
    bool takeNewNames() noexcept { return std::exchange (namesAdded, false); }

    /** The identifiers of the names the caller's files bring: each is looked up in JUCE's
            process-wide pool once while they are kept, so requests of different callers
            don't take turns on the pool's lock for every name they read. Let go of whenever a
            file brought new names (see takeNewNames). Used during a turn only. */
    kestro::IdentifierCache& identifiers() noexcept { return pooledNames; }

    /** Gives up: the budget counts as exhausted from now on. */
    void exhaust() { exhausted = true; }

    bool isExhausted() const noexcept { return exhausted.load(); }

private:
    void countNodes (const juce::ValueTree& tree, juce::int64& nodes, juce::int64& comparisons, juce::int64& newNames);

    std::mutex turn;
    juce::int64 spent = 0;
    std::unordered_set<std::string> names;
    kestro::IdentifierCache pooledNames;
    bool namesAdded = true; // what earlier requests left goes before the first file
    std::atomic<bool> exhausted { false }; // also read outside a turn

    JUCE_DECLARE_NON_COPYABLE (PresetReadBudget)
};
} // namespace backend::installer
