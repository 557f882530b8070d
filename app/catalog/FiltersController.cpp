/*
 * Choices made in the filter bar come back through callbacks to the three single-filter setters,
 * which each build a whole filter set and pass it to setFilters. That one method compares, stores,
 * updates the view and then calls the listeners.
 */
#include "FiltersController.h"

#include "platform/Launcher.h"

FiltersController::FiltersController (const char* badgeSvg)
    : view (std::make_unique<FiltersView> (badgeSvg))
{
    view->onCatalogFilterChanged = [this] (ProductFiltersModel::CatalogFilter c)
    { setCatalogFilter (c); };
    view->onStatusFilterChanged = [this] (ProductFiltersModel::StatusFilter s)
    { setStatusFilter (s); };
    view->onTypeFilterChanged = [this] (ProductFiltersModel::TypeFilter t)
    { setTypeFilter (t); };
    view->openUrl = [] (const juce::String& url)
    { kestro::platform::Launcher::openUrl (url); };
    // Goes straight to the view, since setFilters would return early on filters equal to the
    // stored ones.
    view->setFilters (filters);
}

FiltersController::~FiltersController()
{
    // These callbacks capture this, so they are cleared before the view's own destruction begins.
    view->onCatalogFilterChanged = nullptr;
    view->onStatusFilterChanged = nullptr;
    view->onTypeFilterChanged = nullptr;
    view->openUrl = nullptr;
}

void FiltersController::setFilters (const ProductFiltersModel& newFilters)
{
    if (newFilters == filters)
        return;

    // Stored before anyone is told, so a listener calling getFilters already gets the new values.
    filters = newFilters;
    view->setFilters (filters);
    listeners.call ([this] (Listener& l)
                    { l.filtersChanged (filters); });
}

void FiltersController::setCatalogFilter (ProductFiltersModel::CatalogFilter catalog)
{
    // Not covered by the check in setFilters: choosing the current catalog again while a status
    // filter is set would otherwise reset that status to all.
    if (catalog == filters.catalog)
        return;

    setFilters ({ catalog, ProductFiltersModel::StatusFilter::all, ProductFiltersModel::TypeFilter::all });
}

void FiltersController::setStatusFilter (ProductFiltersModel::StatusFilter status)
{
    setFilters ({ filters.catalog, status, filters.type });
}

void FiltersController::setTypeFilter (ProductFiltersModel::TypeFilter type)
{
    setFilters ({ filters.catalog, filters.status, type });
}
