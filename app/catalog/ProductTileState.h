#pragma once

#include "account/ProductModel.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

/**
    What one catalog tile shows and offers: status, main button, status line, versions, the
    current job's progress, id and error, and the flags that decide the tile's menu.

    A plain value built by the tile state resolver from a default record through the setters
    below; the setters that take a job or download record change nothing and return false when
    the record does not match. Message thread only.
*/
struct ProductTileState
{
    enum Status : int
    {
        available = 0,
        queued = 1,
        downloading = 2,
        readyToInstall = 3,
        installing = 4,
        installed = 5,
        uninstalling = 6,
        repair = 7,
        update = 9,
        requiresInstrument = 10,
        notOwned = 11
    };

    /** The status's name ("installed", "readyToInstall"), as the test trace writes it. */
    static juce::String statusName (int status);

    static constexpr juce::uint32 accentColour = 0xffffb047;
    static constexpr juce::uint32 busyColour = 0xff333333;

    kestro::licensing::ProductModel product;
    Status status = notOwned;
    bool updateAvailable = false;
    juce::String buttonText;
    bool buttonEnabled = false;
    juce::Colour buttonColour { accentColour };
    juce::String version;
    juce::String installedVersion;
    juce::String sizeText;
    double progress = -1.0;
    bool hasReleaseNotes = false;
    bool canUninstall = false;
    bool canReinstall = false;
    bool canDeleteDownload = false;
    bool canAdvancedInstall = false;
    bool canDownload = false;
    bool canLocateContent = false;
    bool canShowContentLocation = false;
    juce::String jobId;
    juce::String jobError;
    juce::String statusText;

    void setAvailable();
    void setQueued();
    bool setQueuedFromJob (const juce::var& job);
    bool setDownloading (const juce::var& job);
    bool setReadyToInstall (const juce::var& completedDownload);
    /** The same, with whether the record's files are all there already known. */
    bool setReadyToInstall (const juce::var& download, bool filesPresent);
    bool setInstalling (const juce::var& job);
    void setInstalled (const juce::String& installedVersionToShow);
    bool setUninstalling (const juce::var& job);
    void setRepair (bool alsoOfferUninstall);
    void setUpdate (const juce::String& installedVersionToShow);
    void setRequiresInstrument();
    void setNotOwned();
    bool setCancelling (const juce::var& job);
    void applyJobFields (const juce::var& job);

    /** The content-location menu flags of an owned sound expansion pack that is not busy,
        given whether its content file lies in its installed location; the resolver's last step. */
    void applyContentLocationFlags (bool contentPresent);

    /** Every field the same: what a tile shows and offers would not change. */
    bool operator== (const ProductTileState&) const = default;

    /** Queued, downloading, installing or uninstalling. */
    bool isBusy() const;
    static bool isBusyStatus (int status);
};
