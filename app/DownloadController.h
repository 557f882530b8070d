#pragma once

#include "backend/DownloadJob.h"

#include <juce_events/juce_events.h>

#include <map>

namespace backend
{
class BackendFacade;
}

namespace kestro::gui
{
class UserSettings;
}

/** Downloads a product's installable files as a backend job and reports the outcome to its
    listeners, in the order they were added; while a download runs it reports progress every
    33 ms so tiles can show it. Everything runs on the message thread.
*/
class DownloadController : public backend::DownloadJob::Listener,
                           private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onDownloadSucceeded (const kestro::licensing::ProductModel& product) = 0;
        /** The download ended without its files: failed, or cancelled by the user. */
        virtual void onDownloadFailed (const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome) = 0;

        /** A download of the product is running; the progress is in its job record. */
        virtual void onDownloadProgress (int productId) = 0;
    };

    DownloadController (backend::BackendFacade& facade, kestro::gui::UserSettings& settings);
    ~DownloadController() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Reports success at once when the files are already on disk; otherwise queues a download
        job for the product's installable files. When nothing can be downloaded the failure is
        reported one pass of the message loop later, as a job's would be. */
    void startDownload (const kestro::licensing::ProductModel& product);

    bool isDownloaded (int productId) const;
    /** Deletes the product's downloaded files from the folder they were saved to and forgets
        them. Fails with noFolderText, changing nothing, when the download names no folder of
        its own and the download folder setting can't be used. */
    juce::Result deleteDownload (int productId);

    void onDownloadStarted (const juce::String& jobId, const kestro::licensing::ProductModel& product, const juce::String& detail) override;
    void onDownloadFinished (const juce::String& jobId, const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome) override;

    static constexpr int progressIntervalMs = 33;
    static constexpr const char* noDownloadText = "This product has no download for this computer.";
    static constexpr const char* noFolderText = "The download folder can't be used. Choose another one in Settings.";
    static constexpr const char* badFileNameText = "This product's download has a file name that can't be saved.";

private:
    void timerCallback() override;
    void postFinished (const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome);

    backend::BackendFacade& facade;
    kestro::gui::UserSettings& settings;
    juce::ListenerList<Listener> listeners;
    // The products of this program's running downloads, by job id: what the ticks report on.
    std::map<juce::String, int> running;

    JUCE_DECLARE_NON_COPYABLE (DownloadController)
};
