/*
 * Turns what a user asks of a product into a job, a dialog or a web page. Everything enters
 * through perform or a dialog's callback. Installs, downloads and uninstalls are first offered to
 * the batch and start on their own only if it doesn't take them; the listener is then told that
 * the product changed. Dialogs are handed over to the overlay and may outlive this object, so
 * their callbacks reach it through weak references.
 */
#include "app/catalog/ProductActions.h"

#include "account/SiteAddress.h"
#include "app/AppTrace.h"
#include "app/DownloadController.h"
#include "app/InstallController.h"
#include "app/ProductsController.h"
#include "app/catalog/BatchRunner.h"
#include "app/catalog/CatalogLists.h"
#include "backend/BackendFacade.h"
#include "backend/DiagnosticsLog.h"
#include "gui/dialogs/AdvancedInstallModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/Overlay.h"
#include "gui/dialogs/ReleaseNotesModal.h"
#include "gui/dialogs/RepairModal.h"
#include "gui/settings/UserSettings.h"
#include "platform/Launcher.h"

using kestro::gui::ProductRepairModal;

ProductActions::ProductActions (kestro::gui::UserSettings& s,
                                backend::BackendFacade& b,
                                ProductsController& pc,
                                DownloadController& d,
                                InstallController& i,
                                BatchRunner& br,
                                const CatalogLists& l,
                                kestro::gui::Overlay& o,
                                Listener& li)
    : settings (s), backend (b), productsController (pc), downloads (d), installs (i), batch (br), lists (l), overlay (o), listener (li)
{
}

ProductActions::~ProductActions()
{
    // A dialog still on screen answers to a weak reference of this.
    masterReference.clear();
}

void ProductActions::perform (const Product& product, ProductAction action)
{
    // There is no default case, so a compiler can warn when a new action isn't handled here.
    switch (action)
    {
        case ProductAction::install:
            return install (product);

        case ProductAction::cancel:
            return cancel (product);

        case ProductAction::resolveMissingContent:
            return showRepair (product);

        case ProductAction::getDemo:
            // An instrument's demo is its install (the batch included); a pack has none to try.
            return product.isInstrument() ? install (product) : openProductPage (product);

        case ProductAction::openProductPage:
            return openProductPage (product);

        case ProductAction::reinstall:
        case ProductAction::advancedInstall:
            // Only instruments have a choice to make in the dialog; other products are installed
            // at once.
            return product.isInstrument() ? showAdvancedInstall (product) : install (product);

        case ProductAction::deleteDownload:
            return deleteDownload (product);

        case ProductAction::viewReleaseNotes:
            return showReleaseNotes (product);

        case ProductAction::uninstall:
            return uninstall (product);

        case ProductAction::download:
            return download (product);

        case ProductAction::locateContent:
            return showContentLocation (product, kestro::gui::ContentLocationModal::locateContent);

        case ProductAction::contentLocation:
            return showContentLocation (product, kestro::gui::ContentLocationModal::contentLocation);
    }
}

void ProductActions::showReleaseNotes (const Product& product)
{
    appTrace ("release notes opened");
    kestro::gui::ReleaseNotesCheck::Limits limits;
#if KESTRO_TEST_HOOKS
    // A sanitized build's worker takes several times as long over the same notes.
    if (const auto ms = juce::SystemStats::getEnvironmentVariable ("KESTRO_TEST_NOTES_TIMEOUT_MS", {}).getIntValue(); ms > 0)
    {
        // The processor limit is in whole seconds and rounds down before adding one, so it stays
        // above the time limit: 2500 ms gives 3 seconds.
        limits.timeoutMs = limits.acceptedBuildMs = ms;
        limits.processorSeconds = ms / 1000 + 1;
    }
#endif
    auto dialog = std::make_unique<kestro::gui::ReleaseNotesModal> (product.releaseNotes,
                                                                    kestro::gui::ReleaseNotesModal::lookupEmbeddedResource,
                                                                    kestro::gui::ReleaseNotesModal::Trial::inWorker,
                                                                    limits);
    // The opening time is taken when the lambda is made, so the note tells how long the decision
    // took. It captures nothing of this object and can run after it is gone.
    const auto traceForm = [openedMs = juce::Time::getMillisecondCounterHiRes()] (bool plainText)
    {
        appTraceNote ("release notes decided after " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - openedMs)) + " ms");
        appTrace (plainText ? "release notes shown as plain text" : "release notes shown as html");
    };

    // The dialog may have decided during its construction, before onDecided could be set; that
    // case is traced here, or it would go untraced.
    if (dialog->isDecided())
        traceForm (dialog->showsPlainText());
    else
        dialog->onDecided = traceForm;

    overlay.show (std::move (dialog));
}

void ProductActions::downloadFailed (const Product& product, const backend::JobOutcome& outcome)
{
    // Named as the install alerts name theirs: in a batch several products fail one after the other.
    if (! outcome.wasCancelled())
        showAlert (product.title + "\n\n" + (outcome.message.isNotEmpty() ? outcome.message : juce::String (downloadFailedText)));
}

//==============================================================================
void ProductActions::install (const Product& product)
{
    // True means that the batch has taken the product. Starting it here as well would run it
    // twice, so nothing more is done, and the listener isn't told from here.
    if (batch.join (product, Batch::install))
        return;

    // The formats are read from the settings at this moment; the overload below takes those chosen
    // in the advanced dialog instead.
    installs.install (product, settings.getInstallFormats());
    listener.productChanged (product, false);
}

void ProductActions::install (const Product& product, backend::InstallFormats formats)
{
    // The chosen formats go along to the batch, so that joining it doesn't lose the user's choice.
    if (batch.join (product, Batch::install, formats))
        return;

    installs.install (product, formats);
    listener.productChanged (product, false);
}

void ProductActions::download (const Product& product)
{
    if (batch.join (product, Batch::download))
        return;

    downloads.startDownload (product);
    listener.productChanged (product, false);
}

void ProductActions::uninstall (const Product& product)
{
    if (batch.join (product, Batch::uninstall))
        return;

    installs.uninstall (product);
    listener.productChanged (product, false);
}

juce::String ProductActions::cancelFailedText (const juce::String& title)
{
    return "Couldn't cancel the current operation for " + title + ". Try again.";
}

void ProductActions::cancel (const Product& product)
{
    // Unlike the starting actions, this hands the batch both the id and the direct way to cancel.
    // The callback holds the product by reference, so it may run only while the caller's product
    // lives.
    batch.cancel (product.id, [this, &product]
                  {
        // No install may follow a cancelled download.
        installs.discardFormatsForProduct (product.id);

        // A running job is told to stop (its record shows "cancelling" until it does), a waiting
        // one is removed and its record cancelled; a record with no job behind it can't be cancelled.
        if (! backend.cancelProductJobs (product))
            showAlert (backend::reportFailure (cancelFailedText (product.title),
                                               "Failed to cancel jobs for " + product.title,
                                               "cancel-jobs",
                                               product.title,
                                               {})); });

    // Told even when the cancel failed, as formats may have been discarded by then.
    listener.productChanged (product, true);
}

void ProductActions::deleteDownload (const Product& product)
{
    // The download controller is asked directly, without the batch. A failure shows its reason,
    // and the listener is told either way.
    if (const auto deleted = downloads.deleteDownload (product.id); deleted.failed())
        showAlert (deleted.getErrorMessage());

    listener.productChanged (product, false);
}

juce::String ProductActions::productPageUrl (const juce::String& siteBase, const juce::String& slug)
{
    // Brackets too: every character of the slug but letters, digits and "_-.~" is encoded.
    return siteBase + "/products/" + juce::URL::addEscapeChars (slug, true, false);
}

void ProductActions::openProductPage (const Product& product)
{
    kestro::platform::Launcher::openUrl (productPageUrl (kestro::licensing::siteBaseUrl(), product.slug));
}

// An empty folder clears the location, which is how the repair dialog's remove choice uses it.
void ProductActions::setLocation (int productId, const juce::String& folder)
{
    productsController.setInstalledLocation (productId, folder);

    // Looked up again by id, so the listener gets the product as the lists have it now, not a
    // dialog's older copy. If it is no longer listed, nobody is told.
    if (const auto current = lists.findProduct (productId))
        listener.productChanged (*current, true);
}

//==============================================================================
void ProductActions::showAdvancedInstall (const Product& product)
{
    auto dialog = std::make_unique<kestro::gui::AdvancedInstallModal> (settings, product);

    // Leads to the overload with formats, which still offers the product to the batch first.
    dialog->onInstall = [weakThis = juce::WeakReference<ProductActions> (this)] (const Product& chosen, backend::InstallFormats formats)
    {
        if (auto* self = weakThis.get())
            self->install (chosen, formats);
    };

    overlay.show (std::move (dialog));
}

void ProductActions::showRepair (const Product& product)
{
    const juce::WeakReference<ProductActions> weakThis (this);

    // Expansion packs get a dialog of their own: its choices are to forget the location or to find
    // the content, where the other dialog offers install or uninstall.
    if (product.isSoundExpansionPack())
    {
        auto dialog = std::make_unique<kestro::gui::ExpansionRepairModal> (product);

        dialog->onChosen = [weakThis] (const Product& chosen, ProductRepairModal::Choice choice)
        {
            if (choice == ProductRepairModal::removeChoice)
            {
                if (auto* self = weakThis.get())
                    self->setLocation (chosen.id, {});

                // Returns even when this object is gone, so that a remove never goes on to open
                // the "Locate content" dialog.
                return;
            }

            // Later, so the "Locate content" dialog replaces this one after its click is handled.
            juce::MessageManager::callAsync ([weakThis, product = chosen]
                                             {
                if (auto* self = weakThis.get())
                    self->perform (product, ProductAction::locateContent); });
        };

        overlay.show (std::move (dialog));
        return;
    }

    auto dialog = std::make_unique<kestro::gui::RepairModal> (product);

    dialog->onChosen = [weakThis] (const Product& chosen, ProductRepairModal::Choice choice)
    {
        // Any choice but the primary one uninstalls, so a new choice in the dialog needs its own
        // case here.
        if (auto* self = weakThis.get())
            self->perform (chosen, choice == ProductRepairModal::primaryChoice ? ProductAction::install : ProductAction::uninstall);
    };

    overlay.show (std::move (dialog));
}

void ProductActions::showContentLocation (const Product& product, kestro::gui::ContentLocationModal::Mode mode)
{
    auto dialog = std::make_unique<kestro::gui::ContentLocationModal> (product, mode);

    dialog->onFolderChosen = [weakThis = juce::WeakReference<ProductActions> (this)] (int productId, const juce::File& folder)
    {
        if (auto* self = weakThis.get())
        {
            // The location is stored before the overlay is emptied, because the folder is a
            // reference handed in by the dialog that is about to close.
            self->setLocation (productId, folder.getFullPathName());
            self->overlay.show (nullptr);
        }
    };

    overlay.show (std::move (dialog));
}

void ProductActions::showAlert (const juce::String& message)
{
    // Line breaks are written as \n in the trace, so one alert stays on one line.
    appTrace ("alert " + message.replace ("\n", "\\n"));
    // Alerts go through showInTurn and not show, as several products of a batch can fail one after
    // the other.
    overlay.showInTurn (std::make_unique<kestro::gui::AlertModal> (message));
}
