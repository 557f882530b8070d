/*
 * Drives the filters controller through real button clicks on its view and through its setters,
 * and records what its listener hears. A model is written as three digits for catalog, status and
 * type, so one short string shows both the notification and the state held afterwards. The steps
 * of the first test build on each other and must run in order. The second test swaps the
 * launcher's hook to catch the address the shop button opens.
 */
#include "app/catalog/FiltersController.h"
#include "account/SiteAddress.h"
#include "platform/Launcher.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

namespace
{
using Index = FiltersView::ButtonIndex;
using Catalog = ProductFiltersModel::CatalogFilter;
using Status = ProductFiltersModel::StatusFilter;
using Type = ProductFiltersModel::TypeFilter;

// Adds one string for each notification, so a callback sent twice shows up as two entries. All
// products, updatable, instruments is written "031".
struct Recorder : FiltersController::Listener
{
    void filtersChanged (const ProductFiltersModel& f) override
    {
        heard.add (juce::String ((int) f.catalog) + juce::String ((int) f.status) + juce::String ((int) f.type));
    }

    juce::StringArray heard;
};
} // namespace

TEST (FiltersController, NotifiesOnlyOnChangeAndCatalogResetsTheRest)
{
    FiltersController controller (nullptr);
    Recorder recorder;
    controller.addListener (&recorder);

    auto& view = controller.getView();
    const auto click = [&] (Index i)
    {
        // JUCE delivers a triggered click through a posted message, so the loop has to turn before
        // the controller has heard of it.
        view.getButton (i).triggerClick();
        kestro::test::pumpFor (20);
    };

    // Each step starts from the model the one before it left. That is why "sounds" expects "012":
    // the status 1 comes from the "installed" step.
    const struct
    {
        const char* name;
        std::function<void()> act;
        const char* heard; // models heard as catalog, status, type digits
        const char* now;
    } steps[] = {
        { "installed", [&]
          { click (Index::installed); },
          "010",
          "010" },
        { "sounds", [&]
          { click (Index::sounds); },
          "012",
          "012" },
        { "my collection resets status and type", [&]
          { click (Index::myCollection); },
          "100",
          "100" },
        { "the selected catalog again", [&]
          { click (Index::myCollection); },
          "",
          "100" },
        { "the selected status again", [&]
          { click (Index::statusAll); },
          "",
          "100" },
        { "setter with an unchanged model", [&]
          { controller.setTypeFilter (Type::all); },
          "",
          "100" },
        { "setFilters", [&]
          { controller.setFilters ({ Catalog::allProducts, Status::updatable, Type::instruments }); },
          "031",
          "031" },
        { "status setter keeps catalog and type", [&]
          { controller.setStatusFilter (Status::available); },
          "021",
          "021" },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        // Emptied before the step acts, so an expected empty string means that the step sent no
        // notification at all.
        recorder.heard.clear();
        s.act();
        EXPECT_EQ (recorder.heard.joinIntoString (","), s.heard);

        const auto& f = controller.getFilters();
        EXPECT_EQ (juce::String ((int) f.catalog) + juce::String ((int) f.status) + juce::String ((int) f.type), s.now);
    }

    // The bar shows what the controller holds, whichever way it was set.
    EXPECT_TRUE (view.getButton (Index::allProducts).getToggleState());
    // The last step used a setter and no click, so these buttons are on only if the controller
    // passes its model back to the view.
    EXPECT_TRUE (view.getButton (Index::available).getToggleState());
    EXPECT_TRUE (view.getButton (Index::instruments).getToggleState());
    EXPECT_FALSE (view.getButton (Index::updatable).getToggleState());

    controller.removeListener (&recorder);
}

TEST (FiltersController, GoToShopOpensTheShopInTheBrowser)
{
    juce::StringArray opened;
    // The hook takes the place of opening a browser and captures a local array by reference, so it
    // has to be taken out before the test returns.
    kestro::platform::Launcher::setHookForTests ([&] (const juce::String& argument)
                                                 { opened.add (argument); return true; });

    FiltersController controller (nullptr);
    controller.getView().getButton (Index::goToShop).triggerClick();
    kestro::test::pumpFor (20);
    // Removed only after the pumping above, because the click arrives in that time and has to meet
    // the hook.
    kestro::platform::Launcher::setHookForTests (nullptr);

    // Comparing whole arrays checks the address and also that it was opened exactly once.
    EXPECT_EQ (opened, juce::StringArray (kestro::licensing::siteBaseUrl() + "/products"));
}
