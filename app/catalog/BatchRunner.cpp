/*
 * Turns the steps of the batch queue into real download, install and uninstall jobs and tells the
 * listener what changed. A batch begins in start; after that, each job notice that matches the
 * running member goes through finish to advance, which launches the next job. Notices for other
 * products, or for a different action, leave the batch as it is. The listener hears once that a
 * batch runs and once that it has ended, with toldRunning pairing the two.
 */
#include "app/catalog/BatchRunner.h"

#include "app/DownloadController.h"
#include "app/InstallController.h"
#include "app/catalog/CatalogLists.h"
#include "gui/settings/UserSettings.h"

#include <algorithm>

BatchRunner::BatchRunner (const CatalogLists& l, kestro::gui::UserSettings& s, DownloadController& d, InstallController& i, Listener& li)
    : lists (l), settings (s), downloads (d), installs (i), listener (li)
{
}

BatchRunner::~BatchRunner()
{
    // Cleared first, so that a callback still waiting in the message queue finds a null reference
    // instead of a half-destroyed object.
    masterReference.clear();
}

void BatchRunner::installAll (const juce::Array<Batch::Member>& members)
{
    // The check has to be made here: after a refused start the queue is still active, and the
    // private start would take the old batch for a new one.
    if (queue.hasActive() || members.isEmpty())
        return;

    start (members, Batch::install);
}

void BatchRunner::uninstallAll (const juce::Array<Batch::Member>& members)
{
    if (members.isEmpty())
        return;

    if (queue.hasActive())
    {
        for (const auto& member : members)
            if (const auto product = lists.findProduct (member.productId))
                join (*product, Batch::uninstall);

        return;
    }

    start (members, Batch::uninstall);
}

bool BatchRunner::join (const Product& product, Batch::Action action, std::optional<backend::InstallFormats> formats)
{
    if (! queue.hasActive())
        return false;

    // Comes before the formats are stored, so a second request can't change those of a product
    // already queued.
    if (queue.isQueued (product.id))
        return true;

    // Stored before append, which may start the entry at once; run looks the formats up as it
    // launches the install.
    if (formats.has_value())
        formatsOfMembers[product.id] = *formats;

    if (product.id != 0)
    {
        advance (queue.append (product.id, action));
        listener.batchMembersChanged ({ product.id });
    }

    return true;
}

void BatchRunner::cancel (int productId, const std::function<void()>& stopJobs)
{
    // The entry is done before the jobs stop, so a failure notice sent while they stop finds no
    // running member and can't finish it twice. The next member is already chosen, but its job
    // starts only in advance, after stopJobs has returned. Counting as failed, a cancelled
    // instrument also drops the packs that require it.
    Batch::Step step;

    if (queue.isQueued (productId))
        step = queue.finish (productId, false);

    stopJobs();
    advance (step);
}

void BatchRunner::downloadFinished (int productId, bool succeeded)
{
    // A download that succeeds for an install member is only its first half, so the member goes on
    // until installFinished. A failed one ends it, as no install can follow.
    if (succeeded ? isRunningWithAction (productId, { Batch::downloadAgain, Batch::download }) : queue.isRunning (productId))
        finish (productId, succeeded);
}

void BatchRunner::installFinished (int productId, bool succeeded)
{
    if (isRunningWithAction (productId, { Batch::install }))
        finish (productId, succeeded);
}

void BatchRunner::uninstallFinished (int productId, bool succeeded)
{
    if (isRunningWithAction (productId, { Batch::uninstall }))
        finish (productId, succeeded);
}

bool BatchRunner::isRunningWithAction (int productId, std::initializer_list<int> actions) const
{
    const auto* entry = queue.find (productId);
    return entry != nullptr && entry->queueState == Batch::running
           && std::find (actions.begin(), actions.end(), entry->action) != actions.end();
}

void BatchRunner::start (const juce::Array<Batch::Member>& members, Batch::Action action)
{
    const auto started = queue.start (members);

    if (! queue.hasActive())
        return;

    // Set before the jobs launch, so that advance can send the matching false when the batch ends.
    toldRunning = true;
    listener.batchRunningChanged (true);
    run (started, action);
    // Names all the members, not just the started one, because the waiting ones count as queued
    // from now on too.
    listener.batchMembersChanged (Batch::collectProductIds (members));
}

void BatchRunner::advance (const Batch::Step& step)
{
    run (step.startedIds, step.action);

    if (! queue.hasActive() && toldRunning)
    {
        toldRunning = false;
        listener.batchRunningChanged (false);
    }

    // Formats last for one entry only; if the product is queued again without any, the user's
    // settings apply.
    for (const auto id : step.finishedIds)
        formatsOfMembers.erase (id);

    // Ended and started products go out in one notice, sent after the next job has been launched.
    juce::Array<int> ids (step.finishedIds);
    ids.addArray (step.startedIds);

    if (! ids.isEmpty())
        listener.batchMembersChanged (ids);
}

void BatchRunner::run (const juce::Array<int>& productIds, int action)
{
    for (const auto id : productIds)
    {
        const auto product = lists.findProduct (id);

        // A member whose product left the catalog gets no job, so nothing would ever finish it.
        if (product == nullptr)
        {
            finishLostMemberLater (id);
            continue;
        }

        switch (action)
        {
            case Batch::install:
            {
                // Formats given when the product joined take precedence over the settings, which
                // are read only now, as the job starts.
                const auto kept = formatsOfMembers.find (id);
                installs.install (*product, kept != formatsOfMembers.end() ? kept->second : settings.getInstallFormats());
                break;
            }

            case Batch::downloadAgain:
            case Batch::download:
                downloads.startDownload (*product);
                break;

            case Batch::uninstall:
                installs.uninstall (*product);
                break;

            default:
                break;
        }
    }
}

void BatchRunner::finishLostMemberLater (int productId)
{
    // Deferred so that the advance now running can send its notices before the next one begins. By
    // the time the callback runs, this object may be gone or the member cancelled, hence both
    // checks.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<BatchRunner> (this), productId]
                                     {
        if (auto* self = weakThis.get(); self != nullptr && self->queue.isRunning (productId))
            self->finish (productId, false); });
}

void BatchRunner::finish (int productId, bool succeeded)
{
    advance (queue.finish (productId, succeeded));
}
