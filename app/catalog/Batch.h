#pragma once

#include "ProductTileState.h"

#include <juce_core/juce_core.h>

/**
    Installs and uninstalls of several products, run one at a time in a fixed priority order:
    instruments first, then preset packs, then sound expansion packs, then anything else, and
    entries appended by single-product actions last. Message thread only.
*/
namespace Batch
{
enum Action : int
{
    install = 0,
    downloadAgain = 1,
    download = 2,
    uninstall = 3
};

/** One product offered to or taken into a batch. */
struct Member
{
    int productId = 0;
    int status = ProductTileState::notOwned;
    bool isInstrument = false;
    bool isPresetPack = false;
    bool isSoundExpansionPack = false;
    juce::String pluginName;
    juce::String title;
    bool requiresInstrument = false;
    bool appended = false;
    int action = install;

    bool operator== (const Member&) const = default;
};

enum QueueState : int
{
    waiting = 0,
    running = 1,
    done = 2
};

struct QueueEntry : Member
{
    int queueState = waiting;
};

/** What a queue operation hands back: the entries it finished and the one it started. */
struct Step
{
    juce::Array<int> finishedIds;
    juce::Array<int> startedIds;
    int action = install;
};

/** Lower runs first: appended 4; else instrument 0, preset pack 1, sound expansion pack 2, other 3. */
int priorityOf (const Member& member);

/** Priority, then title ignoring case, then product id; true when a runs before b. */
bool compareMembers (const Member& a, const Member& b);

Member makeMember (const ProductTileState& state);
juce::Array<int> collectProductIds (const juce::Array<Member>& members);

/** The one batch of the catalog. Entries stay in insertion order; done entries stay until the
    next start clears them. At most one entry runs at a time. */
class Queue
{
public:
    /** The first entry of the product that is not done, else its last done entry, else null. */
    const QueueEntry* find (int productId) const;

    bool isQueued (int productId) const;
    bool isRunning (int productId) const;
    int actionOf (int productId) const;
    bool hasActive() const;
    bool anyRunning() const;
    int lowestPendingPriority() const;

    /** Starts the first waiting entry of the lowest pending priority, unless one runs. */
    Step startNext();

    /** A new batch of the members, in the order given, when none is active; the ids started. */
    juce::Array<int> start (const juce::Array<Member>& members);

    /** Joins a single-product action to the active batch, once per product. */
    Step append (int productId, int action);

    /** Marks the product's entry done; a failed instrument takes the waiting packs that require
        it along. Then starts the next entry. */
    Step finish (int productId, bool succeeded);

    const juce::Array<QueueEntry>& getEntries() const { return entries; }

private:
    QueueEntry* findEntry (int productId);
    void dropDependents (const QueueEntry& instrument, Step& step);

    juce::Array<QueueEntry> entries;
};
} // namespace Batch
