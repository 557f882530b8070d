/*
 * Orders the products of a batch and tracks each entry from waiting through running to done. The
 * queue starts no jobs itself: start, append and finish change the entries and report which ids
 * began or ended, and the caller acts on that. Each of them ends in startNext, which does nothing
 * while an entry runs, so the caller must report the end of a job through finish or the batch
 * stands still.
 */
#include "Batch.h"

#include <algorithm>

namespace Batch
{
int priorityOf (const Member& member)
{
    // Tested before the kinds, so an appended entry gets 4 whatever its flags say.
    if (member.appended)
        return 4;

    if (member.isInstrument)
        return 0;

    if (member.isPresetPack)
        return 1;

    if (member.isSoundExpansionPack)
        return 2;

    return 3;
}

bool compareMembers (const Member& a, const Member& b)
{
    if (const auto pa = priorityOf (a), pb = priorityOf (b); pa != pb)
        return pa < pb;

    if (const auto byTitle = a.title.compareIgnoreCase (b.title); byTitle != 0)
        return byTitle < 0;

    // The id breaks ties between equal titles, which keeps the sorted order the same from one run
    // to the next.
    return a.productId < b.productId;
}

Member makeMember (const ProductTileState& state)
{
    Member m;
    m.productId = state.product.id;
    m.status = state.status;
    m.isInstrument = state.product.isInstrument();
    m.isPresetPack = state.product.isPresetPack();
    m.isSoundExpansionPack = state.product.isSoundExpansionPack();
    m.pluginName = state.product.pluginName;
    m.title = state.product.title;
    // Taken from the status at this moment; dropDependents relies on it later, even if the
    // product's state has changed since.
    m.requiresInstrument = state.status == ProductTileState::requiresInstrument;
    return m;
}

juce::Array<int> collectProductIds (const juce::Array<Member>& members)
{
    juce::Array<int> ids;

    for (const auto& m : members)
        ids.add (m.productId);

    return ids;
}

//==============================================================================
const QueueEntry* Queue::find (int productId) const
{
    const QueueEntry* lastDone = nullptr;

    for (const auto& e : entries)
    {
        if (e.productId != productId)
            continue;

        // A product can have two entries: once its first is done, append accepts it again. The
        // unfinished one must win, or isQueued would report false for a product still waiting.
        if (e.queueState != done)
            return &e;

        lastDone = &e;
    }

    return lastDone;
}

QueueEntry* Queue::findEntry (int productId)
{
    return const_cast<QueueEntry*> (find (productId));
}

bool Queue::isQueued (int productId) const
{
    const auto* e = find (productId);
    return e != nullptr && e->queueState != done;
}

bool Queue::isRunning (int productId) const
{
    const auto* e = find (productId);
    return e != nullptr && e->queueState == running;
}

int Queue::actionOf (int productId) const
{
    const auto* e = find (productId);
    return e != nullptr ? e->action : install;
}

bool Queue::hasActive() const
{
    return std::any_of (entries.begin(), entries.end(), [] (const QueueEntry& e)
                        { return e.queueState != done; });
}

bool Queue::anyRunning() const
{
    return std::any_of (entries.begin(), entries.end(), [] (const QueueEntry& e)
                        { return e.queueState == running; });
}

int Queue::lowestPendingPriority() const
{
    // -1 stands for nothing pending, and as no priority is negative, startNext then matches no
    // entry.
    int lowest = -1;

    for (const auto& e : entries)
        if (e.queueState != done && (lowest < 0 || priorityOf (e) < lowest))
            lowest = priorityOf (e);

    return lowest;
}

Step Queue::startNext()
{
    Step step;

    if (anyRunning())
        return step;

    const auto priority = lowestPendingPriority();

    // The entries need not be sorted: with priorities 1, 0, 0 the second entry starts first, then
    // the third, then the first. Equal priorities run in insertion order.
    for (auto& e : entries)
    {
        if (e.queueState == waiting && priorityOf (e) == priority)
        {
            e.queueState = running;
            step.startedIds.add (e.productId);
            step.action = e.action;
            break;
        }
    }

    return step;
}

juce::Array<int> Queue::start (const juce::Array<Member>& members)
{
    if (hasActive() || members.isEmpty())
        return {};

    entries.clearQuick();

    for (const auto& m : members)
    {
        QueueEntry e;
        // Copies only the Member part, so queueState keeps its initial waiting.
        static_cast<Member&> (e) = m;
        entries.add (e);
    }

    return startNext().startedIds;
}

Step Queue::append (int productId, int action)
{
    if (! hasActive() || productId == 0 || isQueued (productId))
        return {};

    QueueEntry e;
    // The kind flags and plugin name stay empty: the entry runs by its appended priority alone,
    // and a failed instrument does not take it along.
    e.productId = productId;
    e.status = ProductTileState::available;
    e.appended = true;
    e.action = action;
    entries.add (e);

    return startNext();
}

Step Queue::finish (int productId, bool succeeded)
{
    Step step;
    auto* entry = findEntry (productId);

    if (entry == nullptr || entry->queueState == done)
        return step;

    // Marked done before anything else, since startNext would otherwise still see this entry as
    // running and start nothing.
    entry->queueState = done;
    step.finishedIds.add (productId);

    // An empty plugin name is left out because it would match every pack that has no plugin name
    // either.
    if (entry->isInstrument && ! entry->appended && ! succeeded && entry->pluginName.isNotEmpty())
        dropDependents (*entry, step);

    const auto next = startNext();
    step.startedIds = next.startedIds;
    step.action = next.action;
    return step;
}

void Queue::dropDependents (const QueueEntry& instrument, Step& step)
{
    for (auto& e : entries)
    {
        // If the instrument of plugin "A" fails, the packs of "A" that were marked as requiring it
        // end with it, while packs of "B" stay in the queue. Their ids join the same step, so the
        // caller hears of them together.
        if (&e != &instrument && ! e.appended && ! e.isInstrument && e.requiresInstrument
            && e.pluginName == instrument.pluginName && e.queueState != done)
        {
            e.queueState = done;
            step.finishedIds.add (e.productId);
        }
    }
}
} // namespace Batch
