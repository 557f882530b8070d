#include "SelectionDraft.h"

#include <algorithm>

void SelectionDraft::setEntries (juce::Array<ProductTileState>&& newEntries)
{
    entries = std::move (newEntries);
    pruneBusySelections();
    rebuild();
}

void SelectionDraft::setSelecting (bool shouldSelect)
{
    if (selecting == shouldSelect)
        return;

    selecting = shouldSelect;

    if (! selecting)
        selectedIds.clear();

    rebuild();
}

void SelectionDraft::setSelected (int productId, bool shouldBeSelected)
{
    if (! selecting || productId == 0)
        return;

    if (shouldBeSelected)
        selectedIds.insert (productId);
    else
        selectedIds.erase (productId);

    rebuild();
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
    rebuild();
}

void SelectionDraft::pruneBusySelections()
{
    for (const auto& entry : entries)
        if (entry.isBusy())
            selectedIds.erase (entry.product.id);
}

void SelectionDraft::rebuild()
{
    juce::Array<Batch::Member> candidates, uninstallCandidates;

    for (const auto& entry : entries)
    {
        if (selecting && ! isSelected (entry.product.id))
            continue;

        const auto member = Batch::makeMember (entry);
        candidates.add (member);

        if (entry.canUninstall && ! entry.isBusy())
            uninstallCandidates.add (member);
    }

    const auto sortMembers = [] (juce::Array<Batch::Member>& members)
    {
        std::stable_sort (members.begin(), members.end(), Batch::compareMembers);
    };

    installMembers.clearQuick();

    if (! batchRunning)
    {
        // A pack that needs its instrument is offered only together with that instrument.
        juce::StringArray offeredInstruments;

        for (const auto& c : candidates)
            if (c.isInstrument && c.pluginName.isNotEmpty()
                && (c.status == ProductTileState::available || c.status == ProductTileState::readyToInstall
                    || c.status == ProductTileState::update || c.status == ProductTileState::notOwned))
                offeredInstruments.addIfNotAlreadyThere (c.pluginName);

        for (auto c : candidates)
        {
            const auto offered = c.status == ProductTileState::available || c.status == ProductTileState::readyToInstall
                                 || c.status == ProductTileState::update
                                 || (c.status == ProductTileState::notOwned && c.isInstrument)
                                 || (c.status == ProductTileState::requiresInstrument && offeredInstruments.contains (c.pluginName));
            if (! offered)
                continue;

            c.requiresInstrument = c.status == ProductTileState::requiresInstrument;
            c.appended = false;
            c.action = Batch::install;
            installMembers.add (c);
        }

        sortMembers (installMembers);
    }

    uninstallMembers.clearQuick();

    for (auto c : uninstallCandidates)
    {
        c.requiresInstrument = false;
        c.appended = false;
        c.action = Batch::uninstall;
        uninstallMembers.add (c);
    }

    sortMembers (uninstallMembers);
}

SelectionDraft::Summary SelectionDraft::getSummary() const
{
    Summary s;
    s.selecting = selecting;
    s.installCount = installMembers.size();
    s.uninstallCount = uninstallMembers.size();
    s.installEnabled = s.installCount > 0;
    s.uninstallEnabled = s.uninstallCount > 0;
    return s;
}
