/*
 * Works out which products can be installed or uninstalled, from a reduced copy of the tiles and
 * the user's selection. Entries arrive as a whole list, one at a time, or as a Staged list that is
 * counted in slices and then swapped in. Changes to the selection, the selecting mode or the
 * running batch raise selectionVersion, which shows whether a staged count still holds. The counts
 * in the summary are stored, so whatever alters entries or selection must end in a recount or take
 * over a valid staged count.
 */
#include "SelectionDraft.h"

#include <algorithm>

SelectionDraft::Entry SelectionDraft::Entry::of (const ProductTileState& state)
{
    return { Batch::makeMember (state), state.canUninstall, state.isBusy() };
}

void SelectionDraft::takeEntries (juce::Array<Entry>&& newEntries)
{
    // A refresh that changed nothing the draft keeps: the offers stand as they are. (Compared in
    // place: the arrays' own == copies every element.)
    if (std::equal (newEntries.begin(), newEntries.end(), entries.begin(), entries.end()))
        return;

    entries = std::move (newEntries);
    positions.clear();
    uniqueIds = true;

    // emplace stands on the left so that it runs even after a duplicate was found; the other way
    // round, later ids would be missing from the map. Ids 7, 9, 7 give positions 7 to 0 and 9 to
    // 1, with uniqueIds false.
    for (int i = 0; i < entries.size(); ++i)
        uniqueIds = positions.emplace (entries.getReference (i).member.productId, i).second && uniqueIds;

    // Before the recount, which reads the selection to decide who is a candidate.
    pruneBusySelections();
    recount();
}

void SelectionDraft::Staged::add (Entry&& entry)
{
    // The size is read before the entry is added, which makes it the new entry's index. Adding
    // doesn't restart a count as update does, so the list should be complete before countUntil
    // begins.
    uniqueIds = positions.emplace (entry.member.productId, entries.size()).second && uniqueIds;
    entries.add (std::move (entry));
}

bool SelectionDraft::Staged::update (const ProductTileState& state)
{
    const auto found = positions.find (state.product.id);

    if (found == positions.end())
        return false;

    // Marks the count as stale: a changed entry may alter which instruments are offered, and with
    // them packs already counted.
    countedVersion = -1;

    if (uniqueIds)
    {
        entries.getReference (found->second) = Entry::of (state);
        return true;
    }

    for (auto& entry : entries)
        if (entry.member.productId == state.product.id)
            entry = Entry::of (state);

    return true;
}

// Counts what recount would, but in slices: false means call again, true means the counts are
// complete. The position and partial counts live in members, so the next call resumes where this
// one stopped.
bool SelectionDraft::Staged::countUntil (const SelectionDraft& draft, double deadlineMs)
{
    // The selection or batch changed since the last slice, so partial counts are dropped and both
    // passes start over.
    if (countedVersion != draft.selectionVersion)
    {
        countedVersion = draft.selectionVersion;
        counted = 0;
        instrumentsListed = false;
        offeredInstruments.clear();
        installCount = uninstallCount = 0;
    }

    // At least a few a call, so a slice always gets on.
    constexpr int leastASlice = 64;
    // Shared by both passes of a call. With 200 entries and a deadline already past, three calls
    // each take 64 entries of the first pass; the fourth takes its last 8 and then 56 of the
    // second. The clock isn't read before the 64th entry.
    int done = 0;
    const auto spent = [&]
    { return ++done >= leastASlice && juce::Time::getMillisecondCounterHiRes() >= deadlineMs; };

    // As recount: the instruments offered first, then every entry's offers.
    if (! instrumentsListed)
    {
        for (const auto size = (size_t) entries.size(); counted < size;)
        {
            const auto& entry = entries.getReference ((int) counted++);

            if (! draft.batchRunning && draft.isCandidate (entry) && offersItsPlugin (entry))
                offeredInstruments.insert (entry.member.pluginName);

            if (spent())
                return false;
        }

        // The flag is needed beside the position, since counted reaches the list's size once in
        // each pass.
        instrumentsListed = true;
        counted = 0;
    }

    for (const auto size = (size_t) entries.size(); counted < size;)
    {
        const auto& entry = entries.getReference ((int) counted++);

        if (draft.isCandidate (entry))
        {
            installCount += ! draft.batchRunning && isInstallOffer (entry, offeredInstruments) ? 1 : 0;
            uninstallCount += isUninstallOffer (entry) ? 1 : 0;
        }

        // Running out of time on the very last entry still counts as finished.
        if (spent())
            return counted >= size;
    }

    return true;
}

// Swaps the staged lists in and hands the old ones back, so the caller decides when thousands of
// entries are destroyed.
SelectionDraft::Staged SelectionDraft::takeStaged (Staged&& staged)
{
    Staged previous;
    previous.entries.swapWith (entries);
    previous.positions.swap (positions);
    previous.uniqueIds = uniqueIds;

    entries.swapWith (staged.entries);
    positions.swap (staged.positions);
    uniqueIds = staged.uniqueIds;

    // Must come before the version is compared: dropping a busy product from the selection raises
    // selectionVersion, which rightly makes the staged counts unusable.
    pruneBusySelections();

    // All three are needed: the same selection, the instrument pass finished, and the second pass
    // at the end of the list.
    if (staged.countedVersion == selectionVersion && staged.instrumentsListed && staged.counted >= (size_t) entries.size())
    {
        installCount = staged.installCount;
        uninstallCount = staged.uninstallCount;
    }
    else
    {
        recount();
    }

    return previous;
}

void SelectionDraft::setEntries (const juce::Array<ProductTileState>& states)
{
    juce::Array<Entry> newEntries;
    newEntries.ensureStorageAllocated (states.size());

    for (const auto& state : states)
        newEntries.add (Entry::of (state));

    takeEntries (std::move (newEntries));
}

// Returns false for a product the draft doesn't hold and adds nothing; true means it is up to
// date, even if nothing changed.
bool SelectionDraft::updateEntry (const ProductTileState& state)
{
    const auto found = positions.find (state.product.id);

    if (found == positions.end())
        return false;

    // A product listed twice is rare enough to take the whole way.
    if (! uniqueIds)
    {
        // Works on a copy because takeEntries compares against the present entries; edited in
        // place they would look unchanged and the recount would be skipped.
        auto all = entries;

        for (auto& entry : all)
            if (entry.member.productId == state.product.id)
                entry = Entry::of (state);

        takeEntries (std::move (all));
        return true;
    }

    auto& entry = entries.getReference (found->second);
    const auto updated = Entry::of (state);
    // The busy test comes first, so the selection is touched only when the product has become
    // busy.
    const auto unselected = updated.busy && selectedIds.erase (updated.member.productId) > 0;
    selectionVersion += unselected ? 1 : 0;

    if (entry == updated && ! unselected)
        return true;

    // Replaced in the same slot under the same id, so the position map stays right.
    entry = updated;
    recount();
    return true;
}

void SelectionDraft::setSelecting (bool shouldSelect)
{
    if (selecting == shouldSelect)
        return;

    selecting = shouldSelect;
    ++selectionVersion;

    // Leaving the mode drops the selection, so the next time it starts empty.
    if (! selecting)
        selectedIds.clear();

    recount();
}

void SelectionDraft::setSelected (int productId, bool shouldBeSelected)
{
    if (! selecting || productId == 0)
        return;

    // Asking to select a busy product deselects it, which keeps busy products out of the
    // selection.
    if (shouldBeSelected && ! isBusy (productId))
        selectedIds.insert (productId);
    else
        selectedIds.erase (productId);

    ++selectionVersion;

    recount();
}

bool SelectionDraft::isSelected (int productId) const
{
    return selectedIds.count (productId) > 0;
}

void SelectionDraft::setBatchRunning (bool isRunning)
{
    if (batchRunning == isRunning)
        return;

    batchRunning = isRunning;
    ++selectionVersion;
    recount();
}

// An id the draft doesn't hold isn't busy; for a product listed twice, its first entry decides.
bool SelectionDraft::isBusy (int productId) const
{
    const auto found = positions.find (productId);
    return found != positions.end() && entries.getReference (found->second).busy;
}

void SelectionDraft::pruneBusySelections()
{
    // Nothing selected (not selecting, mostly): no walk over every entry.
    if (selectedIds.empty())
        return;

    for (const auto& entry : entries)
        if (entry.busy && selectedIds.erase (entry.member.productId) > 0)
            ++selectionVersion;
}

// Outside selecting mode every entry takes part, so the counts cover the whole catalog.
bool SelectionDraft::isCandidate (const Entry& entry) const
{
    return ! selecting || isSelected (entry.member.productId);
}

// Instruments that this batch could bring in, including ones not owned, which can be had as a
// demo. An installed instrument isn't among them, but its packs don't need it to be.
bool SelectionDraft::offersItsPlugin (const Entry& entry)
{
    const auto& c = entry.member;
    return c.isInstrument && c.pluginName.isNotEmpty()
           && (c.status == ProductTileState::available || c.status == ProductTileState::readyToInstall
               || c.status == ProductTileState::update || c.status == ProductTileState::notOwned);
}

// A pack waiting for its instrument counts only if that instrument is offered too: with the pack
// selected and the instrument not, the pack is left out.
bool SelectionDraft::isInstallOffer (const Entry& entry, const std::unordered_set<juce::String>& offeredInstruments)
{
    const auto& c = entry.member;
    return c.status == ProductTileState::available || c.status == ProductTileState::readyToInstall
           || c.status == ProductTileState::update
           || (c.status == ProductTileState::notOwned && c.isInstrument)
           || (c.status == ProductTileState::requiresInstrument && offeredInstruments.count (c.pluginName) > 0);
}

bool SelectionDraft::isUninstallOffer (const Entry& entry)
{
    return entry.canUninstall && ! entry.busy;
}

// The one walk behind both the counts and the member lists. An entry can be passed on twice, as an
// install and as an uninstall, for example an update that may also be uninstalled. A running batch
// stops the install offers but not the uninstall ones.
void SelectionDraft::forEachOffer (const std::function<void (const Batch::Member&)>& function) const
{
    if (! batchRunning)
    {
        // A pack that needs its instrument is offered only together with that instrument.
        std::unordered_set<juce::String> offeredInstruments;

        // A full pass of its own, because a pack may stand before its instrument in the list.
        for (const auto& entry : entries)
            if (isCandidate (entry) && offersItsPlugin (entry))
                offeredInstruments.insert (entry.member.pluginName);

        for (const auto& entry : entries)
        {
            if (! isCandidate (entry) || ! isInstallOffer (entry, offeredInstruments))
                continue;

            // A copy, so the action and flags set for this offer don't reach the stored entry.
            auto c = entry.member;
            c.requiresInstrument = c.status == ProductTileState::requiresInstrument;
            c.appended = false;
            c.action = Batch::install;
            function (c);
        }
    }

    for (const auto& entry : entries)
    {
        if (! isCandidate (entry) || ! isUninstallOffer (entry))
            continue;

        auto c = entry.member;
        c.requiresInstrument = false;
        c.appended = false;
        c.action = Batch::uninstall;
        function (c);
    }
}

void SelectionDraft::recount()
{
    // Counts only: the bar shows no more, and listing thousands of members in a batch's order
    // on every change would cost the window a sort each time.
    installCount = uninstallCount = 0;

    forEachOffer ([this] (const Batch::Member& member)
                  { ++(member.action == Batch::install ? installCount : uninstallCount); });
}

juce::Array<Batch::Member> SelectionDraft::membersOf (int action) const
{
    juce::Array<Batch::Member> members;

    forEachOffer ([&members, action] (const Batch::Member& member)
                  { if (member.action == action) members.add (member); });

    // Stable, so members that compare as equal keep the order of the entries.
    std::stable_sort (members.begin(), members.end(), Batch::compareMembers);
    return members;
}

juce::Array<Batch::Member> SelectionDraft::getInstallMembers() const
{
    return membersOf (Batch::install);
}

juce::Array<Batch::Member> SelectionDraft::getUninstallMembers() const
{
    return membersOf (Batch::uninstall);
}

SelectionSummary SelectionDraft::getSummary() const
{
    SelectionSummary s;
    s.selecting = selecting;
    s.installCount = installCount;
    s.uninstallCount = uninstallCount;
    s.installEnabled = s.installCount > 0;
    s.uninstallEnabled = s.uninstallCount > 0;
    return s;
}
