#pragma once

#include "Batch.h"
#include "ProductTileState.h"

#include <unordered_set>

/**
    What the multi-select bar offers: from the states of the visible tiles (all of them, or
    the selected ones in multi-select mode), the members an "Install" or an "Uninstall" would
    start. Kept by the catalog view; message thread only.
*/
struct SelectionDraft
{
    /** The bar's state as the draft sums it up (the multi-select bar shows exactly this). */
    struct Summary
    {
        bool selecting = false;
        int installCount = 0;
        int uninstallCount = 0;
        bool installEnabled = false;
        bool uninstallEnabled = false;
    };

    juce::Array<ProductTileState> entries;
    std::unordered_set<int> selectedIds;
    juce::Array<Batch::Member> installMembers;
    juce::Array<Batch::Member> uninstallMembers;
    bool selecting = false;
    bool batchRunning = false;

    /** Replaces the visible states; selected products that became busy are unselected. */
    void setEntries (juce::Array<ProductTileState>&& newEntries);
    void setSelecting (bool shouldSelect);
    void setSelected (int productId, bool shouldBeSelected);
    bool isSelected (int productId) const;
    void setBatchRunning (bool isRunning);
    void rebuild();
    Summary getSummary() const;

private:
    void pruneBusySelections();
};
