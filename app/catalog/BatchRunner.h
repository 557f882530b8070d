#pragma once

#include "app/catalog/Batch.h"
#include "backend/InstallFormats.h"

#include <functional>
#include <optional>
#include <unordered_map>

class CatalogLists;
class DownloadController;
class InstallController;

namespace kestro::gui
{
class UserSettings;
}

/**
    Runs the catalog's one batch: starts "Install" / "Uninstall" of several products, lets a
    single-product action join a running batch at its end, starts each member's job in turn and
    moves on when the download and install notices end it. Message thread only.
*/
class BatchRunner
{
public:
    using Product = kestro::licensing::ProductModel;

    /** Told what the batch changed. */
    struct Listener
    {
        virtual void batchRunningChanged (bool running) = 0;

        /** These products joined, started or ended: their tile states change. */
        virtual void batchMembersChanged (const juce::Array<int>& productIds) = 0;

    protected:
        ~Listener() = default;
    };

    BatchRunner (const CatalogLists& lists, kestro::gui::UserSettings& settings, DownloadController& downloads, InstallController& installs, Listener& listener);
    ~BatchRunner();

    /** Starts a batch of the members unless one is active. */
    void installAll (const juce::Array<Batch::Member>& members);

    /** Starts a batch of the members, or joins them to the active one. */
    void uninstallAll (const juce::Array<Batch::Member>& members);

    /** Joins the product's action to the active batch (once: a product already waiting keeps its
        place and formats); false, with nothing done, when no batch is active. */
    bool join (const Product& product, Batch::Action action, std::optional<backend::InstallFormats> formats = {});

    /** Takes the product out of the batch around stopping its jobs, then moves the batch on. */
    void cancel (int productId, const std::function<void()>& stopJobs);

    /** The notices of the product's jobs: a running member ends with them. A failed download
        ends the member whatever it was to do. */
    void downloadFinished (int productId, bool succeeded);
    void installFinished (int productId, bool succeeded);
    void uninstallFinished (int productId, bool succeeded);

    bool isQueued (int productId) const { return queue.isQueued (productId); }
    bool hasActive() const { return queue.hasActive(); }
    const Batch::Queue& getQueue() const noexcept { return queue; }

private:
    void start (const juce::Array<Batch::Member>& members, Batch::Action action);
    void advance (const Batch::Step& step);
    void run (const juce::Array<int>& productIds, int action);
    void finish (int productId, bool succeeded);
    void finishLostMemberLater (int productId);
    bool isRunningWithAction (int productId, std::initializer_list<int> actions) const;

    const CatalogLists& lists;
    kestro::gui::UserSettings& settings;
    DownloadController& downloads;
    InstallController& installs;
    Listener& listener;
    Batch::Queue queue;
    std::unordered_map<int, backend::InstallFormats> formatsOfMembers;
    bool toldRunning = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BatchRunner)
    JUCE_DECLARE_NON_COPYABLE (BatchRunner)
};
