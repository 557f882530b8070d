#pragma once

#include "app/DownloadController.h"
#include "backend/InstallFormats.h"
#include "backend/InstallJob.h"
#include "backend/UninstallJob.h"
#include "shared/JoiningThreadPool.h"

#include <memory>
#include <unordered_map>

namespace backend
{
class BackendFacade;
}

namespace kestro::licensing
{
class ProductsModel;
}

struct PluginInventoryModel;

/** Installs and uninstalls products as backend jobs. An install whose files are not on disk
    yet has them downloaded first and starts when the download succeeds, with the formats
    chosen meanwhile kept. After instrument installs and uninstalls the plug-in inventory
    follows. Listeners are told in the order they were added, on the message thread.
*/
class InstallController : public backend::InstallJob::Listener,
                          public backend::UninstallJob::Listener,
                          public DownloadController::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) {}
        virtual void onInstallFinished (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product) {}

        /** After onInstallFinished, once the inventory is updated: for an instrument,
            whatever the outcome, on a later turn of the message loop, the latest scan being copied and
            indexed on a thread of its own meanwhile. */
        virtual void onInstallCompleted (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product) {}

        /** After the completions of installs that a closed program left running and that
            ended nobody knows how: all of them at once, for one notice. */
        virtual void onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>& products) {}

        virtual void onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) {}

        /** For instruments, once the inventory is updated. */
        virtual void onUninstallCompleted (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product) {}
    };

    /** Becomes the download controller's listener: added first, it queues a waiting install
        before anyone else hears of the download. */
    InstallController (backend::BackendFacade& facade, PluginInventoryModel& inventory, DownloadController& downloads);
    ~InstallController() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** With no installable format chosen, an instrument gets the user's default formats. */
    void install (const kestro::licensing::ProductModel& product, backend::InstallFormats formats);
    void uninstall (const kestro::licensing::ProductModel& product);

    /** Has the backend follow every install that an ended program left running in the
        service, for the products listed here; their tiles show them installing meanwhile. */
    void followOrphanedInstalls (const kestro::licensing::ProductsModel& products);

    /** Forgets the formats of an install waiting for its download, so none follows it. */
    void discardFormatsForProduct (int productId) { formatsAwaitingDownload.erase (productId); }

    /** The files of the product's completed download, in order; empty when there is none. */
    juce::Array<juce::File> getDownloadedFiles (int productId) const;

    static constexpr const char* uninstallUpdateFailedText =
        "Something went wrong while uninstalling. Please try again. If it keeps failing, contact support.";

    // Job notices
    void onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) override;
    void onInstallFinished (juce::String jobId, const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome) override;
    void onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>& products) override;
    void onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) override;
    void onUninstallFinished (juce::String jobId, const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome) override;

    // Download notices
    void onDownloadSucceeded (const kestro::licensing::ProductModel& product) override;
    void onDownloadFailed (const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome) override;
    void onDownloadProgress (int) override {}

private:
    void startInstallJob (const kestro::licensing::ProductModel& product, backend::InstallFormats formats);
    void takeLatestScanThenComplete (const kestro::licensing::ProductModel& product, const backend::JobOutcome& outcome);

    backend::BackendFacade& facade;
    PluginInventoryModel& inventory;
    DownloadController& downloads;
    std::unordered_map<int, backend::InstallFormats> formatsAwaitingDownload;
    juce::ListenerList<Listener> listeners;

    // Copies and indexes the latest scan after an instrument's install, one at a time, so the
    // completions come in the order the installs finished.
    std::unique_ptr<kestro::JoiningThreadPool> scanCopier;

    JUCE_DECLARE_NON_COPYABLE (InstallController)
};
