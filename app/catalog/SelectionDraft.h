#pragma once

#include "Batch.h"
#include "ProductTileState.h"
#include "SelectionSummary.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

/**
    What the multi-select bar offers: from the states of the visible tiles (all of them, or
    the selected ones in multi-select mode), the members an "Install" or an "Uninstall" would
    start. Kept by the catalog view; message thread only.

    A busy product is never selected. One product's new state costs a lookup; the offers are
    counted again only when what they are made of changed (a progress tick changes nothing), and
    their members are listed, in the order a batch runs them, only when asked for.
*/
struct SelectionDraft
{
    /** What the draft keeps of a visible tile's state. */
    struct Entry
    {
        Batch::Member member;
        bool canUninstall = false;
        bool busy = false;

        static Entry of (const ProductTileState& state);
        bool operator== (const Entry&) const = default;
    };

    /** Entries to replace the draft's, gathered a few at a time while the draft keeps its own. */
    struct Staged
    {
        juce::Array<Entry> entries;
        std::unordered_map<int, int> positions;
        bool uniqueIds = true;

        void add (Entry&& entry);
        /** The staged entries of the product follow its new state; false when none is staged. */
        bool update (const ProductTileState& state);

        /** Counts the offers of the entries staged under the draft's selection, until the time
            (ms counter) is reached; true once all are counted. A new state or selection
            meanwhile starts the count again. */
        bool countUntil (const SelectionDraft& draft, double deadlineMs);

    private:
        friend struct SelectionDraft;

        // The count, made for the draft's selection as it was at this version.
        int countedVersion = -1;
        size_t counted = 0;
        bool instrumentsListed = false;
        std::unordered_set<juce::String> offeredInstruments;
        int installCount = 0, uninstallCount = 0;
    };

    juce::Array<Entry> entries;
    std::unordered_set<int> selectedIds;
    bool selecting = false;
    bool batchRunning = false;

    /** Replaces the visible states; selected products that became busy are unselected. */
    void setEntries (const juce::Array<ProductTileState>& states);
    void takeEntries (juce::Array<Entry>&& newEntries);
    /** Replaces the visible states with the staged ones at the cost of their count when they
        were not counted for this selection (countUntil), not of a copy; hands back the previous
        ones, to be freed where it suits. */
    Staged takeStaged (Staged&& staged);

    /** One visible product's new state; false (and nothing changes) when it is not visible. */
    bool updateEntry (const ProductTileState& state);

    void setSelecting (bool shouldSelect);
    void setSelected (int productId, bool shouldBeSelected);
    bool isSelected (int productId) const;
    void setBatchRunning (bool isRunning);
    SelectionSummary getSummary() const;

    /** The members an "Install" or an "Uninstall" would start, in the order a batch runs them. */
    juce::Array<Batch::Member> getInstallMembers() const;
    juce::Array<Batch::Member> getUninstallMembers() const;

private:
    void pruneBusySelections();
    bool isBusy (int productId) const;
    bool isCandidate (const Entry& entry) const;
    /** An instrument whose install is offered, so that its packs needing it are offered too. */
    static bool offersItsPlugin (const Entry& entry);
    static bool isInstallOffer (const Entry& entry, const std::unordered_set<juce::String>& offeredInstruments);
    static bool isUninstallOffer (const Entry& entry);
    void recount();
    /** Calls the function with each offered member, its action and requirement set. */
    void forEachOffer (const std::function<void (const Batch::Member&)>&) const;
    juce::Array<Batch::Member> membersOf (int action) const;

    std::unordered_map<int, int> positions;
    bool uniqueIds = true;
    int installCount = 0, uninstallCount = 0;
    // Moves on whenever what is offered may change without a change of the entries.
    int selectionVersion = 0;
};
