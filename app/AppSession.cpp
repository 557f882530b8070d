#include "app/AppSession.h"
#include "app/AppTrace.h"
#include "app/catalog/ProductTileStateResolver.h"
#include "backend/StateSaver.h"

#include <BinaryData.h>

namespace
{
constexpr int sessionLockTimeoutMs = 10000;
}

AppSession::AppSession (Options options, kestro::gui::Overlay& dialogs)
    : api (std::move (options.api)),
      images (api, options.images),
      backend (api, settings, std::move (options.backend)),
      scanController (backend, inventory, options.scan),
      catalogController (settings, inventory, backend, productsController, products, downloadController, installController, images, dialogs),
      filtersController (BinaryData::notification_svg)
{
    juce::WeakReference<AppSession> weakThis (this);
    backend.onFailure = [weakThis] (juce::String text)
    {
        if (auto* self = weakThis.get())
            self->alert (text);
    };

    // A new product list starts unowned; until new account lists arrive (a refresh may stop
    // before they do) the ones still held decide what is owned.
    productsController.onProductsReplaced = [this] (kestro::licensing::ProductsModel& replaced)
    { accountLists.applyTo (replaced); };

    catalogController.applyFilters (filtersController.getFilters());
    catalogController.onUpdatesAvailableChanged = [this] (bool available)
    { filtersController.getView().setUpdateBadgeVisible (available); };

    filtersController.addListener (this);
    installController.addListener (this);
}

AppSession::~AppSession()
{
    installController.removeListener (this);
    filtersController.removeListener (this);

    if (auto lock = authSession.lockSession (sessionLockTimeoutMs); lock.isHeld())
    {
        authSession.saveSession();
        lock.release();
    }

    appTrace ("state saves " + juce::String (backend.getStateSaver().getNumSaves()));
}

void AppSession::alert (const juce::String& text)
{
    if (onAlert != nullptr)
        onAlert (text);
}

void AppSession::notice (const juce::String& text)
{
    if (onNotice != nullptr)
        onNotice (text);
}

juce::String AppSession::olderVersionInstalledText (const juce::String& installedVersion, const juce::String& catalogVersion)
{
    return "Installed v" + installedVersion + "; v" + catalogVersion + " is available.";
}

void AppSession::onInstallCompleted (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product)
{
    // A cancel is the user's own doing, whatever words it comes with.
    if (outcome.kind == backend::JobOutcome::Kind::failed)
        alert (product.title + "\n\n" + outcome.message);

    // The installer ran, but what the scan finds is older than what the catalog offers: the
    // tile keeps offering the update, and this says why, once.
    if (outcome.wasOk() && product.isInstrument() && onNotice != nullptr)
        if (const auto state = resolveProductTileState (product, inventory, juce::var(), false); state.updateAvailable)
            onNotice (product.title + "\n\n" + olderVersionInstalledText (state.installedVersion, product.version));
}

void AppSession::onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>& products)
{
    if (products.isEmpty())
        return;

    // Nothing is known to have gone wrong: a notice, not an error.
    if (products.size() == 1)
    {
        notice (products.getReference (0).title + "\n\n" + backend::InstallTexts::outcomeUnknown);
        return;
    }

    // One notice however many there were; a long list names the first few.
    constexpr int namesShown = 5;
    juce::StringArray names;

    for (int i = 0; i < juce::jmin (namesShown, products.size()); ++i)
        names.add (products.getReference (i).title);

    const auto last = products.size() > namesShown ? juce::String (products.size() - namesShown) + " more" : names[names.size() - 1];

    if (products.size() <= namesShown)
        names.remove (names.size() - 1);

    notice (names.joinIntoString (", ") + " and " + last + "\n\n" + backend::InstallTexts::outcomeUnknownOfSeveral);
}

void AppSession::onUninstallCompleted (const backend::JobOutcome& outcome, const kestro::licensing::ProductModel& product)
{
    onInstallCompleted (outcome, product);
}

void AppSession::filtersChanged (const ProductFiltersModel& filters) { catalogController.applyFilters (filters); }
