/*
 * Turns a default tile record into what one tile shows and offers in a given situation: a status
 * setter writes the status together with the button, texts and menu flags that belong to it.
 * Setters given a job or download record test it before their first write, so a caller can try
 * them in turn on one object until one returns true. They leave fields they don't need untouched
 * and so count on starting from the defaults. The product, version and size text must be filled in
 * beforehand, as texts and flags are built from them. applyContentLocationFlags runs last because
 * it reads the chosen status.
 */
#include "ProductTileState.h"

#include "app/DownloadRecords.h"
#include "backend/JobOwner.h"
#include "backend/StateIds.h"

#include <cmath>

namespace ids = backend::StateIds;

namespace
{
// A missing key, or a record that is no object, falls back to a void var, whose text is empty, so
// callers can compare without testing first.
juce::String textOf (const juce::var& record, const juce::Identifier& key)
{
    return record.getProperty (key, {}).toString();
}

bool jobMatches (const juce::var& job, const char* type, const juce::String& state)
{
    return job.isObject() && textOf (job, ids::type) == type && textOf (job, ids::state) == state;
}

/** Whether this program runs the job, so that its Cancel stops it: another program's job, or
    an install a program that ended left running, can't be stopped from here. */
bool runsHere (const juce::var& job)
{
    // Orphaned outranks the rest. A missing orphaned property reads as false, and a job that
    // carries no process id counts as this program's.
    return ! (bool) job[ids::orphaned] && (backend::JobOwner::isThisProgram (job) || ! job.hasProperty (ids::processId));
}
} // namespace

void ProductTileState::setAvailable()
{
    status = available;
    buttonText = "Install";
    buttonEnabled = true;
    canDownload = true;
    canAdvancedInstall = product.isInstrument();
    statusText = "Available: v" + version + " - " + sizeText;
}

// Leaves jobId alone: a product that only waits in a batch has no job record yet. setQueuedFromJob
// adds the id when there is one.
void ProductTileState::setQueued()
{
    status = queued;
    buttonText = "Cancel";
    buttonEnabled = true;
    buttonColour = juce::Colour (busyColour);
    statusText = "Queued...";
}

bool ProductTileState::setQueuedFromJob (const juce::var& job)
{
    // The job's type isn't asked for, so a waiting download, install or uninstall all show the
    // same way.
    if (! job.isObject() || textOf (job, ids::state) != backend::JobStates::queued)
        return false;

    setQueued();
    // Must follow setQueued, which enables the button whoever owns the job.
    buttonEnabled = runsHere (job);
    jobId = textOf (job, ids::jobId);
    return true;
}

bool ProductTileState::setDownloading (const juce::var& job)
{
    if (! jobMatches (job, "download", backend::JobStates::downloading))
        return false;

    status = downloading;
    buttonText = "Cancel";
    buttonEnabled = runsHere (job);
    buttonColour = juce::Colour (busyColour);
    // Comes before the status text, which is built from the progress read here.
    applyJobFields (job);
    // Truncated toward zero; a record with a nonsense figure must not overflow the cast.
    const auto whole = std::isfinite (progress) ? juce::jlimit (-1.0e15, 1.0e15, std::trunc (progress)) : 0.0;
    // A progress of 42.9 shows as 42%, NaN or infinity as 0%, and 1e300 is held at 1e15, which a
    // juce::int64 can represent.
    statusText = "Download progress: " + juce::String ((juce::int64) whole) + "%";
    return true;
}

bool ProductTileState::setReadyToInstall (const juce::var& completedDownload)
{
    return setReadyToInstall (completedDownload, areDownloadedFilesPresent (completedDownload));
}

// The record's own state isn't examined: an object whose files are present is enough. A false
// return leaves the tile untouched for the next rule.
bool ProductTileState::setReadyToInstall (const juce::var& download, bool filesPresent)
{
    if (! filesPresent || ! download.isObject())
        return false;

    status = readyToInstall;
    buttonText = "Install";
    buttonEnabled = true;
    canDeleteDownload = true;
    canAdvancedInstall = product.isInstrument();
    statusText = "Ready to install";
    return true;
}

bool ProductTileState::setInstalling (const juce::var& job)
{
    if (! jobMatches (job, "install", backend::JobStates::installing))
        return false;

    // This program never had another program's run to stop.
    const bool ownRun = runsHere (job);
    status = installing;
    // Another program's run gets a disabled button that only names what is going on, because
    // pressing Cancel here couldn't stop it.
    buttonText = ownRun ? "Cancel" : "Installing";
    buttonEnabled = ownRun;
    buttonColour = juce::Colour (busyColour);
    statusText = "Installing: v" + version + "...";
    applyJobFields (job);
    return true;
}

void ProductTileState::setInstalled (const juce::String& installedVersionToShow)
{
    status = installed;
    buttonText = "Installed";
    buttonEnabled = false;
    installedVersion = installedVersionToShow;
    canUninstall = canReinstall = canDownload = true;

    // With an empty version, which the resolver passes for packs, the status line keeps what it
    // had rather than ending in a bare "v".
    if (installedVersionToShow.isNotEmpty())
        statusText = "Installed: v" + installedVersionToShow;
}

bool ProductTileState::setUninstalling (const juce::var& job)
{
    if (! jobMatches (job, "uninstall", backend::JobStates::uninstalling))
        return false;

    status = uninstalling;
    buttonText = "Uninstalling...";
    // Disabled whichever program runs the job, so runsHere isn't asked as it is for downloads and
    // installs.
    buttonEnabled = false;
    applyJobFields (job);
    return true;
}

void ProductTileState::setRepair (bool alsoOfferUninstall)
{
    status = repair;
    buttonText = "Repair";
    buttonEnabled = true;
    canDownload = true;
    canUninstall = alsoOfferUninstall;
    statusText = "Cannot locate resources.";
}

void ProductTileState::setUpdate (const juce::String& installedVersionToShow)
{
    status = update;
    buttonText = "Update";
    buttonEnabled = true;
    installedVersion = installedVersionToShow;
    canDownload = canUninstall = true;
    // The text names the version on offer; the one already installed goes into installedVersion
    // only.
    statusText = "Available: v" + version + " - " + sizeText;
}

void ProductTileState::setRequiresInstrument()
{
    status = requiresInstrument;
    buttonText = "Install";
    buttonEnabled = false;
    statusText = "Requires " + product.pluginName;
}

void ProductTileState::setNotOwned()
{
    status = notOwned;
    buttonEnabled = true;

    if (product.isInstrument())
    {
        buttonText = "Get Demo";
        canDownload = true;
        statusText = "Download the trial";
    }
    else
    {
        buttonText = "Buy Now";
        canDownload = false;
        statusText = "For " + product.pluginName;
    }
}

// Cancelling has no status of its own. The tile borrows the busy status of the job's type, so
// isBusy stays true until the job is gone. Any other type falls to queued: an uninstall being
// cancelled gets that status and the text "Cancelling...".
bool ProductTileState::setCancelling (const juce::var& job)
{
    if (! job.isObject() || textOf (job, ids::state) != backend::JobStates::cancelling)
        return false;

    const auto type = textOf (job, ids::type);

    if (type == "install")
    {
        status = installing;
        statusText = "Cancelling install...";
    }
    else if (type == "download")
    {
        status = downloading;
        statusText = "Cancelling download...";
    }
    else
    {
        status = queued;
        statusText = "Cancelling...";
    }

    buttonText = "Cancelling";
    // A cancel already under way can't be asked for twice.
    buttonEnabled = false;
    buttonColour = juce::Colour (busyColour);
    applyJobFields (job);
    return true;
}

void ProductTileState::applyJobFields (const juce::var& job)
{
    // -1 stands for a job that reports no progress, which keeps it apart from one reporting 0.
    progress = job.hasProperty (ids::progress) ? (double) job.getProperty (ids::progress, {}) : -1.0;
    jobId = textOf (job, ids::jobId);

    // Unlike the progress and id, an error already held survives a job without an error property.
    if (job.hasProperty (ids::error))
        jobError = textOf (job, ids::error);
}

void ProductTileState::applyContentLocationFlags (bool contentPresent)
{
    // Cleared before the early return, so a busy, unowned or other kind of product ends with both
    // flags off.
    canLocateContent = false;
    canShowContentLocation = false;

    if (! product.isSoundExpansionPack() || ! product.owned || isBusy())
        return;

    // For such a pack this takes back the uninstall and download entries that setRepair switched
    // on, leaving the Repair button as the way forward.
    if (status == repair)
    {
        canUninstall = false;
        canDownload = false;
    }
    else if (product.installedLocation.isEmpty())
    {
        canLocateContent = true;
    }
    else if (contentPresent)
    {
        canShowContentLocation = true;
    }
}

bool ProductTileState::isBusy() const
{
    return isBusyStatus (status);
}

bool ProductTileState::isBusyStatus (int s)
{
    return s == queued || s == downloading || s == installing || s == uninstalling;
}

// A number outside the enum comes back as its digits: 8, which no status uses, gives "8".
juce::String ProductTileState::statusName (int s)
{
    switch (s)
    {
        case available:
            return "available";
        case queued:
            return "queued";
        case downloading:
            return "downloading";
        case readyToInstall:
            return "readyToInstall";
        case installing:
            return "installing";
        case installed:
            return "installed";
        case uninstalling:
            return "uninstalling";
        case repair:
            return "repair";
        case update:
            return "update";
        case requiresInstrument:
            return "requiresInstrument";
        case notOwned:
            return "notOwned";
        default:
            return juce::String (s);
    }
}
