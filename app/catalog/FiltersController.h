#pragma once

#include "app/catalog/FiltersView.h"
#include "app/catalog/ProductFiltersModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Keeps the catalog's current filters, drives the filter bar and tells its listeners when the
    filters change. Changing the catalog filter resets the status and type filters. Message
    thread only.
*/
class FiltersController
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void filtersChanged (const ProductFiltersModel& filters) = 0;
    };

    /** The filter bar's update badge is drawn from badgeSvg (the embedded notification icon). */
    explicit FiltersController (const char* badgeSvg);
    ~FiltersController();

    /** Stores and shows the filters and notifies the listeners, unless nothing changed. */
    void setFilters (const ProductFiltersModel& newFilters);
    void setCatalogFilter (ProductFiltersModel::CatalogFilter catalog);
    void setStatusFilter (ProductFiltersModel::StatusFilter status);
    void setTypeFilter (ProductFiltersModel::TypeFilter type);

    const ProductFiltersModel& getFilters() const { return filters; }
    FiltersView& getView() { return *view; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    ProductFiltersModel filters;
    juce::ListenerList<Listener> listeners;
    std::unique_ptr<FiltersView> view;

    JUCE_DECLARE_NON_COPYABLE (FiltersController)
};
