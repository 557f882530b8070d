#include "ProductModel.h"

#include "shared/BoundedXml.h"
#include "platform/Folders.h"
#include "shared/ProductFolders.h"

#include <algorithm>
#include <cmath>

namespace kestro::licensing
{

const juce::String ProductModel::categoryInstruments { "Instruments" };
const juce::String ProductModel::categorySoundExpansionPacks { "Sound Expansion Packs" };
const juce::String ProductModel::categoryPresetPacks { "Preset Packs" };

namespace
{
    juce::String textOf (const juce::var& object, const char* key)
    {
        return object.getProperty (juce::Identifier (key), {}).toString();
    }

    juce::String decodeTitle (const juce::String& raw)
    {
        // Titles arrive with XML entities and occasional markup; parse them as an element's text and
        // keep the raw text when it isn't well-formed.
        // The bounded reader refuses nesting that would exhaust the parser's stack.
        const auto document = "<t>" + raw + "</t>";

        if (auto xml = kestro::BoundedXml::parseData (document.toRawUTF8(), document.getNumBytesAsUTF8()))
            return xml->getAllSubText();

        return raw;
    }

    // An exabyte: past any real download, and far inside the 64-bit sum of any catalog.
    constexpr double maxMegabytes = 1.0e12;

    juce::int64 megabytesOf (const juce::String& fileSize)
    {
        auto size = fileSize.getDoubleValue();

        if (fileSize.contains ("GB"))
            size *= 1000.0;

        if (std::isnan (size))
            return 0;

        return (juce::int64) juce::jlimit (-maxMegabytes, maxMegabytes, size);
    }
} // namespace

ProductDownload ProductDownload::fromVar (const juce::var& entry)
{
    ProductDownload d;

    if (! entry.isObject())
        return d;

    d.downloadTitle = textOf (entry, "download_title");
    d.operatingSystem = textOf (entry, "operation_system");
    d.fileType = textOf (entry, "file_type");
    d.fileSize = textOf (entry, "file_size");
    d.downloadCategory = textOf (entry, "download_category");

    const auto s3 = entry.getProperty ("s3_data", {});

    if (s3.isObject())
    {
        d.s3Provider = textOf (s3, "provider");
        d.s3Bucket = textOf (s3, "bucket");
        d.s3Object = textOf (s3, "object").replaceCharacter ('+', ' ');
        d.s3Filename = textOf (s3, "filename").replaceCharacter ('+', ' ');
        d.s3Type = textOf (s3, "type");
    }

    return d;
}

bool ProductModel::operator== (const ProductModel& other) const
{
    const auto& a = pluginDescription;
    const auto& b = other.pluginDescription;
    const auto sameDescription = a.name == b.name && a.descriptiveName == b.descriptiveName && a.pluginFormatName == b.pluginFormatName
                                 && a.category == b.category && a.manufacturerName == b.manufacturerName && a.version == b.version
                                 && a.fileOrIdentifier == b.fileOrIdentifier && a.lastFileModTime == b.lastFileModTime
                                 && a.lastInfoUpdateTime == b.lastInfoUpdateTime && a.deprecatedUid == b.deprecatedUid && a.uniqueId == b.uniqueId
                                 && a.isInstrument == b.isInstrument && a.numInputChannels == b.numInputChannels
                                 && a.numOutputChannels == b.numOutputChannels && a.hasSharedContainer == b.hasSharedContainer
                                 && a.hasARAExtension == b.hasARAExtension;

    // Element by element in place: the arrays' own == copies each element to compare it, and a
    // catalog refresh compares every tile's product.
    const auto same = [] (const auto& x, const auto& y)
    { return std::equal (x.begin(), x.end(), y.begin(), y.end()); };

    return id == other.id && title == other.title && slug == other.slug && pluginName == other.pluginName && sameDescription
           && price == other.price && priceUsd == other.priceUsd && priceEur == other.priceEur && stockStatus == other.stockStatus
           && same (categories, other.categories) && tileImage == other.tileImage && version == other.version
           && releaseNotes == other.releaseNotes && releaseDate == other.releaseDate && downloadSizeMb == other.downloadSizeMb
           && downloadSizeText == other.downloadSizeText && listed == other.listed && same (apiKeys, other.apiKeys)
           && same (downloads, other.downloads) && installedLocation == other.installedLocation && owned == other.owned;
}

void ProductModel::fromVar (const juce::var& json)
{
    id = (int) json.getProperty ("id", {});
    title = decodeTitle (textOf (json, "title"));
    slug = textOf (json, "slug");
    pluginName = textOf (json, "plugin_name");
    price = textOf (json, "price");
    priceUsd = textOf (json, "price_usd");
    priceEur = textOf (json, "price_eur");
    stockStatus = textOf (json, "stock_status");

    categories.clear();

    if (auto* cats = json.getProperty ("categories", {}).getArray())
        for (const auto& c : *cats)
            categories.add (c.toString());

    const auto tile = json.getProperty ("tile_image", {});
    tileImage = (tile.isBool() && ! (bool) tile) ? juce::String() : tile.toString();

    version = textOf (json, "version");
    releaseNotes = textOf (json, "release_notes");
    releaseDate = textOf (json, "release_date");
    listed = (bool) json.getProperty ("listed", {});
    downloadSizeMb = textOf (json, "download_size_mb");

    downloads.clearQuick();
    juce::int64 sumMb = 0;

    if (auto* entries = json.getProperty ("download_data", {}).getArray())
    {
        for (const auto& e : *entries)
        {
            if (textOf (e, "operation_system") != "windows")
                continue;

            auto d = ProductDownload::fromVar (e);

            if (d.downloadCategory == "primary")
                sumMb += megabytesOf (d.fileSize);

            downloads.add (d);
        }
    }

    downloadSizeText = sumMb > 1000 ? juce::String (sumMb / 1000.0, 1) + "GB" : juce::String (sumMb) + "MB";

    if (auto* keys = json.getProperty ("api_keys", {}).getArray())
    {
        juce::StringArray texts;

        for (const auto& k : *keys)
            texts.add (k.toString());

        mergeApiKeys (texts);
    }

    if (json.hasProperty ("installed_location"))
    {
        const auto text = textOf (json, "installed_location");
        installedLocation = text.isEmpty() ? juce::String() : juce::File (text).getFullPathName();
    }
    else
    {
        installedLocation = {};
    }
}

bool ProductModel::isInstrument() const { return categories.contains (categoryInstruments); }

bool ProductModel::isSoundExpansionPack() const { return categories.contains (categorySoundExpansionPacks); }

bool ProductModel::isPresetPack() const { return categories.contains (categoryPresetPacks); }

bool ProductModel::hasExpansionContentIn (const juce::String& folder) const
{
    const auto fileName = expansionContentFileNameIn (folder);
    return fileName.isNotEmpty() && platform::childNamed (juce::File (folder), fileName).existsAsFile();
}

juce::String ProductModel::expansionContentFileNameIn (const juce::String& folder) const
{
    if (! isSoundExpansionPack() || downloads.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return {};

    return install::expansionContentFileName (downloads.getReference (0).downloadTitle);
}

void ProductModel::mergeApiKeys (const juce::StringArray& keys)
{
    for (const auto& k : keys)
        if (! apiKeys.contains (k))
            apiKeys.add (k);
}

juce::String ProductModel::getParentInstrumentTitle() const
{
    if (isInstrument() || categories.size() != 2)
        return {};

    const auto skip = categories.contains (categoryPresetPacks) ? categoryPresetPacks : categorySoundExpansionPacks;

    for (const auto& c : categories)
        if (c != skip)
            return c;

    return {};
}

} // namespace kestro::licensing
