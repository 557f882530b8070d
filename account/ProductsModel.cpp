#include "ProductsModel.h"

#include "ApiIds.h"

#include <limits>
#include <unordered_map>

namespace kestro::licensing
{
namespace
{
    /** A product is found, installed and recorded by its id as an int: an id outside that range
        would become some other product's. */
    bool hasUsableId (const juce::var& product)
    {
        const auto id = product.getProperty (ApiIds::id, {});

        if (id.isInt64() || id.isDouble())
        {
            const auto value = (double) id;
            return value >= (double) std::numeric_limits<int>::min() && value <= (double) std::numeric_limits<int>::max();
        }

        return true;
    }
} // namespace

bool ProductsModel::setFromJson (const juce::var& json)
{
    products.clear();

    if (auto* array = json.getArray())
    {
        products.reserve ((size_t) array->size());

        for (const auto& element : *array)
        {
            if (! hasUsableId (element))
                continue;

            auto product = std::make_shared<ProductModel>();
            product->fromVar (element);
            products.push_back (std::move (product));
        }
    }

    // A pack names its instrument by that instrument's title; it scans under the instrument's
    // plug-in. Titles are looked up in one map (the first product of a title wins, as in
    // findByTitle): a scan per pack is quadratic in a large catalog.
    std::unordered_map<juce::String, const ProductModel*> byTitle;
    byTitle.reserve (products.size());

    for (const auto& product : products)
        byTitle.emplace (product->title, product.get());

    for (auto& product : products)
    {
        const auto parentTitle = product->getParentInstrumentTitle();

        if (parentTitle.isEmpty())
            continue;

        if (const auto parent = byTitle.find (parentTitle); parent != byTitle.end())
            product->pluginName = parent->second->pluginName;
    }

    return ! products.empty();
}

juce::var ProductsModel::toVar() const
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) products.size());

    for (const auto& p : products)
    {
        juce::Array<juce::var> cats;
        cats.ensureStorageAllocated (p->categories.size());

        for (const auto& c : p->categories)
            cats.add (c);

        // All properties in one list, sized once: set one by one, each would search and grow it.
        auto* o = new juce::DynamicObject();
        o->getProperties() = juce::NamedValueSet { { ApiIds::id, p->id },
                                                   { ApiIds::title, p->title },
                                                   { ApiIds::slug, p->slug },
                                                   { ApiIds::pluginName, p->pluginName },
                                                   { ApiIds::categories, std::move (cats) },
                                                   { ApiIds::tileImage, p->tileImage },
                                                   { ApiIds::version, p->version },
                                                   { ApiIds::releaseNotes, p->releaseNotes },
                                                   { ApiIds::releaseDate, p->releaseDate },
                                                   { ApiIds::downloadSizeMb, p->downloadSizeMb },
                                                   { ApiIds::listed, p->listed },
                                                   { ApiIds::price, p->price },
                                                   { ApiIds::priceUsd, p->priceUsd },
                                                   { ApiIds::priceEur, p->priceEur },
                                                   { ApiIds::installedLocation, p->installedLocation } };
        list.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty (ApiIds::products, list);
    return juce::var (root);
}

void ProductsModel::updateInstalledLocations (const std::unordered_map<int, juce::String>& locations)
{
    for (auto& p : products)
    {
        const auto found = locations.find (p->id);
        // Taken as a path, as the folder is everywhere else.
        p->installedLocation = found == locations.end() || found->second.isEmpty() ? juce::String() : juce::File (found->second).getFullPathName();
    }
}

std::shared_ptr<ProductModel> ProductsModel::findById (int id) const
{
    for (const auto& p : products)
        if (p->id == id)
            return p;

    return {};
}

std::shared_ptr<ProductModel> ProductsModel::findByTitle (const juce::String& title) const
{
    for (const auto& p : products)
        if (p->title == title)
            return p;

    return {};
}

std::shared_ptr<ProductModel> ProductsModel::findInstrumentByPluginName (const juce::String& name) const
{
    for (const auto& p : products)
        if (p->isInstrument() && p->pluginName == name)
            return p;

    return {};
}

} // namespace kestro::licensing
