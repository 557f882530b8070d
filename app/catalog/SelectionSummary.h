#pragma once

/** What the multi-select bar shows: whether products are being selected and what "Install" and
    "Uninstall" would start. The selection draft sums it up; the bar shows exactly this. */
struct SelectionSummary
{
    bool selecting = false;
    int installCount = 0;
    int uninstallCount = 0;
    bool installEnabled = false;
    bool uninstallEnabled = false;

    bool operator== (const SelectionSummary&) const = default;
};
