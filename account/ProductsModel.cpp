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

    for (const auto& p : products)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", p->id);
        o->setProperty ("title", p->title);
        o->setProperty ("slug", p->slug);
        o->setProperty ("plugin_name", p->pluginName);

        juce::Array<juce::var> cats;

        for (const auto& c : p->categories)
            cats.add (c);

        o->setProperty ("categories", cats);
        o->setProperty ("tile_image", p->tileImage);
        o->setProperty ("version", p->version);
        o->setProperty ("release_notes", p->releaseNotes);
        o->setProperty ("release_date", p->releaseDate);
        o->setProperty ("download_size_mb", p->downloadSizeMb);
        o->setProperty ("listed", p->listed);
        o->setProperty ("price", p->price);
        o->setProperty ("price_usd", p->priceUsd);
        o->setProperty ("price_eur", p->priceEur);
        o->setProperty ("installed_location", p->installedLocation);
        list.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("products", list);
    return juce::var (root);
}

void ProductsModel::updateInstalledLocations (const std::map<int, juce::String>& locations)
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
