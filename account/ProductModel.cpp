/*
 * Turns product JSON into a ProductModel with its Windows downloads, a readable total size and the
 * keys granted so far, and answers questions about its category and expansion content. Reading is
 * tolerant: missing values become empty texts, zero or false rather than errors. fromVar may run
 * again on the same product; it replaces the fields it reads but only adds to the keys. The
 * equality operators compare text addresses first, because copies of a product usually share their
 * strings.
 */
#include "ProductModel.h"

#include "ApiIds.h"
#include "platform/Folders.h"
#include "shared/BoundedXml.h"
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
    // Keys are the shared identifiers: making one from text looks it up in JUCE's locked string
    // pool, which was half the cost of reading a product.
    juce::String textOf (const juce::var& object, const juce::Identifier& key)
    {
        // A missing key, or a value that is not an object, yields the empty default and so an
        // empty text.
        return object.getProperty (key, {}).toString();
    }

    /** Whether the XML reading of a title can only give it back as it is: no markup, no entity,
        no carriage return (read as a line feed) and not blank (read as no text at all). */
    bool readsAsItself (const juce::String& raw)
    {
        return ! raw.containsAnyOf ("<&\r") && raw.containsNonWhitespaceChars();
    }

    juce::String decodeTitle (const juce::String& raw)
    {
        // Titles arrive with XML entities and occasional markup; parse them as an element's text and
        // keep the raw text when it isn't well-formed.
        // The bounded reader refuses nesting that would exhaust the parser's stack. Most titles are
        // plain text, which the parse would only copy.
        if (readsAsItself (raw))
            return raw;

        // The wrapper gives the parser the single root element it needs. "Bass &amp; Keys" comes
        // back as "Bass & Keys", and "<b>Big</b> Pad" as "Big Pad", since getAllSubText joins the
        // text of nested elements.
        const auto document = "<t>" + raw + "</t>";

        if (auto xml = kestro::BoundedXml::parseData (document.toRawUTF8(), document.getNumBytesAsUTF8()))
            return xml->getAllSubText();

        return raw;
    }

    // An exabyte: past any real download, and far inside the 64-bit sum of any catalog.
    constexpr double maxMegabytes = 1.0e12;

    juce::int64 megabytesOf (const juce::String& fileSize)
    {
        // Reads the leading number and ignores the unit after it: "500 MB" gives 500, and "1.5 GB"
        // gives 1.5, then 1500 below. Text without a leading number gives 0.
        auto size = fileSize.getDoubleValue();

        if (fileSize.contains ("GB"))
            size *= 1000.0;

        // A NaN passes through jlimit unchanged, since its comparisons are all false, and
        // converting it to an integer is undefined.
        if (std::isnan (size))
            return 0;

        // The limit must come before the cast, because a double outside the 64-bit range has no
        // defined conversion. The cast drops the fraction, so 1.9 counts as 1.
        return (juce::int64) juce::jlimit (-maxMegabytes, maxMegabytes, size);
    }
} // namespace

ProductDownload ProductDownload::fromVar (const juce::var& entry)
{
    ProductDownload d;

    // An entry that is not an object gives a download with all its fields at their defaults.
    if (! entry.isObject())
        return d;

    d.downloadTitle = textOf (entry, ApiIds::downloadTitle);
    d.operatingSystem = textOf (entry, ApiIds::operationSystem);
    d.fileType = textOf (entry, ApiIds::fileType);
    d.fileSize = textOf (entry, ApiIds::fileSize);
    d.downloadCategory = textOf (entry, ApiIds::downloadCategory);

    const auto s3 = entry.getProperty (ApiIds::s3Data, {});

    if (s3.isObject())
    {
        d.s3Provider = textOf (s3, ApiIds::provider);
        d.s3Bucket = textOf (s3, ApiIds::bucket);
        // Plus signs stand for spaces in these two fields: "My+Pack.zip" becomes "My Pack.zip".
        // The bucket and the other texts are taken as they come.
        d.s3Object = textOf (s3, ApiIds::object).replaceCharacter ('+', ' ');
        d.s3Filename = textOf (s3, ApiIds::filename).replaceCharacter ('+', ' ');
        d.s3Type = textOf (s3, ApiIds::type);
    }

    return d;
}

namespace
{
    // Copies of one product share their texts, and a catalog refresh compares every tile's product
    // with the copy it had: the same text is known by its address without reading it.
    bool sameText (const juce::String& a, const juce::String& b)
    {
        // Different addresses prove nothing, so the contents are still compared then.
        return a.getCharPointer() == b.getCharPointer() || a == b;
    }

    bool sameTexts (const juce::StringArray& a, const juce::StringArray& b)
    {
        // The form with both end iterators also finds lists of different lengths unequal, without
        // reading past the shorter one.
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), sameText);
    }

} // namespace

bool ProductDownload::operator== (const ProductDownload& b) const
{
    const auto& a = *this;
    return sameText (a.downloadTitle, b.downloadTitle) && sameText (a.operatingSystem, b.operatingSystem) && sameText (a.fileType, b.fileType)
           && sameText (a.fileSize, b.fileSize) && sameText (a.downloadCategory, b.downloadCategory) && sameText (a.s3Provider, b.s3Provider)
           && sameText (a.s3Bucket, b.s3Bucket) && sameText (a.s3Object, b.s3Object) && sameText (a.s3Filename, b.s3Filename)
           && sameText (a.s3Type, b.s3Type);
}

bool ProductModel::operator== (const ProductModel& other) const
{
    // The plug-in description is compared field by field here, so a field left out of this list
    // would let a changed product pass as unchanged. The same holds for the model's own fields
    // below.
    const auto& a = pluginDescription;
    const auto& b = other.pluginDescription;
    const auto sameDescription = sameText (a.name, b.name) && sameText (a.descriptiveName, b.descriptiveName) && sameText (a.pluginFormatName, b.pluginFormatName)
                                 && sameText (a.category, b.category) && sameText (a.manufacturerName, b.manufacturerName) && sameText (a.version, b.version)
                                 && sameText (a.fileOrIdentifier, b.fileOrIdentifier) && a.lastFileModTime == b.lastFileModTime
                                 && a.lastInfoUpdateTime == b.lastInfoUpdateTime && a.deprecatedUid == b.deprecatedUid && a.uniqueId == b.uniqueId
                                 && a.isInstrument == b.isInstrument && a.numInputChannels == b.numInputChannels
                                 && a.numOutputChannels == b.numOutputChannels && a.hasSharedContainer == b.hasSharedContainer
                                 && a.hasARAExtension == b.hasARAExtension;

    // Element by element in place: the arrays' own == copies each element to compare it.
    return id == other.id && sameText (title, other.title) && sameText (slug, other.slug) && sameText (pluginName, other.pluginName) && sameDescription
           && sameText (price, other.price) && sameText (priceUsd, other.priceUsd) && sameText (priceEur, other.priceEur)
           && sameText (stockStatus, other.stockStatus) && sameTexts (categories, other.categories) && sameText (tileImage, other.tileImage)
           && sameText (version, other.version) && sameText (releaseNotes, other.releaseNotes) && sameText (releaseDate, other.releaseDate)
           && sameText (downloadSizeMb, other.downloadSizeMb) && sameText (downloadSizeText, other.downloadSizeText) && listed == other.listed
           && sameTexts (apiKeys, other.apiKeys) && std::equal (downloads.begin(), downloads.end(), other.downloads.begin(), other.downloads.end())
           && sameText (installedLocation, other.installedLocation) && owned == other.owned;
}

void ProductModel::fromVar (const juce::var& json)
{
    // A missing id becomes 0, which OrdersModel::setFromJson does not accept for a grant.
    id = (int) json.getProperty (ApiIds::id, {});
    title = decodeTitle (textOf (json, ApiIds::title));
    slug = textOf (json, ApiIds::slug);
    pluginName = textOf (json, ApiIds::pluginName);
    price = textOf (json, ApiIds::price);
    priceUsd = textOf (json, ApiIds::priceUsd);
    priceEur = textOf (json, ApiIds::priceEur);
    stockStatus = textOf (json, ApiIds::stockStatus);

    categories.clear();

    if (auto* cats = json.getProperty (ApiIds::categories, {}).getArray())
        for (const auto& c : *cats)
            categories.add (c.toString());

    const auto tile = json.getProperty (ApiIds::tileImage, {});
    // The field can hold false instead of an address; toString would turn that into "0", so it is
    // mapped to an empty text.
    tileImage = (tile.isBool() && ! (bool) tile) ? juce::String() : tile.toString();

    version = textOf (json, ApiIds::version);
    releaseNotes = textOf (json, ApiIds::releaseNotes);
    releaseDate = textOf (json, ApiIds::releaseDate);
    listed = (bool) json.getProperty (ApiIds::listed, {});
    downloadSizeMb = textOf (json, ApiIds::downloadSizeMb);

    // Emptied first so that a repeated read does not append to the earlier downloads; clearQuick
    // keeps the storage for the new ones.
    downloads.clearQuick();
    juce::int64 sumMb = 0;

    if (auto* entries = json.getProperty (ApiIds::downloadData, {}).getArray())
    {
        for (const auto& e : *entries)
        {
            // The match is exact and case-sensitive; entries for other systems are neither listed
            // nor counted in the size.
            if (textOf (e, ApiIds::operationSystem) != "windows")
                continue;

            auto d = ProductDownload::fromVar (e);

            // Only primary downloads count towards the total, though downloads of other categories
            // are still added to the list.
            if (d.downloadCategory == "primary")
                sumMb += megabytesOf (d.fileSize);

            downloads.add (d);
        }
    }

    // Above 1000 the total is shown in GB with one decimal: 1500 gives "1.5GB", while exactly 1000
    // stays "1000MB" and no primary download gives "0MB".
    downloadSizeText = sumMb > 1000 ? juce::String (sumMb / 1000.0, 1) + "GB" : juce::String (sumMb) + "MB";

    if (auto* keys = json.getProperty (ApiIds::apiKeys, {}).getArray())
    {
        juce::StringArray texts;

        for (const auto& k : *keys)
            texts.add (k.toString());

        // Keys are merged, not replaced: those gathered earlier survive a document that lists
        // fewer keys or none.
        mergeApiKeys (texts);
    }

    // An absent property clears the location, so a path from an earlier read does not linger.
    if (json.hasProperty (ApiIds::installedLocation))
    {
        const auto text = textOf (json, ApiIds::installedLocation);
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
    // An empty name means the folder or product does not qualify. It is tested first, so the disk
    // is only asked about a real file name.
    const auto fileName = expansionContentFileNameIn (folder);
    return fileName.isNotEmpty() && platform::childNamed (juce::File (folder), fileName).existsAsFile();
}

juce::String ProductModel::expansionContentFileNameIn (const juce::String& folder) const
{
    // The absolute-path test also protects hasExpansionContentIn, which builds a juce::File from
    // the folder only after a name was returned; juce::File expects absolute paths. The emptiness
    // test is needed before the first download is read below.
    if (! isSoundExpansionPack() || downloads.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return {};

    // The first listed download gives the file its name, so the order of the downloads in the JSON
    // matters.
    return install::expansionContentFileName (downloads.getReference (0).downloadTitle);
}

void ProductModel::mergeApiKeys (const juce::StringArray& keys)
{
    // Keeps the order of first appearance and skips repeats: merging B, C, C into A, B gives A, B,
    // C.
    for (const auto& k : keys)
        if (! apiKeys.contains (k))
            apiKeys.add (k);
}

juce::String ProductModel::getParentInstrumentTitle() const
{
    // The parent can be told only from a pair, the pack's own category and one more; with one or
    // three categories the answer is empty.
    if (isInstrument() || categories.size() != 2)
        return {};

    // Picks the pack category to pass over, so the other one is the parent's title: "Preset Packs"
    // and "Synth One" give "Synth One", in either order.
    const auto skip = categories.contains (categoryPresetPacks) ? categoryPresetPacks : categorySoundExpansionPacks;

    for (const auto& c : categories)
        if (c != skip)
            return c;

    return {};
}

} // namespace kestro::licensing
